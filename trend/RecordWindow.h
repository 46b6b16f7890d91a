#pragma once
// An opened record: the files load off the GUI thread while a progress bar
// shows how far; then the meters it holds are listed and the chosen one's
// whole span is plotted. Damaged lines the loader skipped are said in a
// message, file by file. A file that is no record is refused in a message
// naming the line that does not fit, and so is a load that failed; the
// window then closes.

#include <functional>
#include <string>
#include <vector>

#include <QFutureWatcher>
#include <QStringList>

#include "records/RecordLoader.h"
#include "trend/ChartWindow.h"

class QListWidget;
class QProgressBar;

namespace trend {

class RecordWindow : public ChartWindow {
 public:
  // Runs off the GUI thread; tests put in one that fails.
  using Loader =
      std::function<records::LoadedRecord(const std::vector<std::string>&, const records::LoadProgress&)>;

  RecordWindow(const QStringList& files, QWidget* parent = nullptr, Loader loader = records::LoadRecord);
  ~RecordWindow() override;

  QListWidget* Meters = nullptr;  // "Адрес 5: 52560 показаний"; the item's data is the address
  QProgressBar* Progress = nullptr;

  bool Loading() const { return watcher_.isRunning(); }
  const records::LoadedRecord& Record() const { return record_; }
  // Plots the meter at `address` (it must be in the record).
  void ShowMeter(int address);

  // Called once the files loaded (or were refused); tests wait for it.
  std::function<void()> OnLoaded;

 private:
  void Loaded();
  void ListMeters();
  void TellDamage();

  QStringList files_;
  QFutureWatcher<records::LoadedRecord> watcher_;
  records::LoadedRecord record_;
};

// The text of a meter in the list.
QString MeterItemText(int address, const records::Track& track);

// "site.csv: пропущены 3 повреждённые строки (2, 417, 980)".
QString DamagedLinesText(const records::DamagedLines& damaged);

}  // namespace trend
