#pragma once
// The poller's main window: a grid of the meters found on the bus and their
// readings, a search and a poll button, automatic polling every N minutes and
// the choice of serial port.
//
// Every bus operation runs inside its handler in the GUI thread, paced by
// fixed sleeps that keep the window painted but take no input; the controls
// it changes are repainted explicitly. Closing the window stops the
// operation at its next sleep and releases the port, then stops recording
// (the user told of rows the record file did not take). A port that does not
// open is told at once: in a message box, or for automatic polling in the
// status bar's permanent area (red) until an open succeeds.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QColor>

#include "busproto/BusLink.h"
#include "kestrane/StringGrid.h"
#include "kestrane/Timer.h"
#include "meterdecode/MeterDecode.h"
#include "windowbus/BusWindow.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace trend {
class Trends;
}

namespace kestrane {

class TForm1 : public windowbus::BusWindow {
 public:
  TForm1();                                                     // the program's window, over CommPort1
  TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper);  // over a link, as BusWindow says
  ~TForm1() override;

  // Components: the grid of meters, the buttons, automatic polling, the status bar.
  QStatusBar* StatusBar1 = nullptr;
  TStringGrid* StringGrid1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  std::unique_ptr<TTimer> Timer1;
  QCheckBox* CheckBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* PortError = nullptr;  // the status bar's permanent area: why automatic polling found no port

  // Handlers; sender is the control that raised the event.
  void FormActivate(QObject* sender);
  void Button2Click(QObject* sender);    // bus search
  void Button1Click(QObject* sender);    // meter poll
  void CheckBox1Click(QObject* sender);  // automatic polling

  // What the last search and poll left.
  std::int32_t FoundCount() const { return FFoundCount; }
  std::vector<std::int32_t> FoundAddresses() const;  // in the grid's order
  std::int32_t DnCode() const { return FDnCode; }
  std::uint32_t VolumeCount() const { return FVolumeCount; }
  std::uint32_t HoursCount() const { return FHoursCount; }

  // The readings of the session, the "График" menu and the trend windows.
  trend::Trends& Trends() const { return *trends_; }

  // The largest minutes entry whose interval fits the timer.
  static constexpr std::int32_t kMaxMinutes = 35791;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TForm1(busproto::BusLink* link, busproto::Sleeper* sleeper);
  void BuildControls();
  void ProbeAddress(std::int32_t address);
  void ListFound(std::int32_t address);
  void PollDevice(int row);
  bool PollAttempt(busops::BusOperations& bus, int row, const QString& label);
  void ShowReadings(int row);
  void SetEdit1Red(bool red);
  std::optional<int> MeterOfRow(int row) const;  // the address in a grid row (1..), if any
  // Runs work on the chosen port; when it does not open, says why
  // (automatic: in the status bar) and returns false.
  bool RunOnPort(const std::function<void()>& work, bool automatic);

  std::int32_t FFoundCount = 0;
  std::array<std::int32_t, 257> FFoundAddresses{};  // positions 1..FFoundCount
  meterdecode::MeterBytes FMeterBytes{};
  std::int32_t FDnCode = 0;
  std::uint32_t FVolumeCount = 0;
  std::uint32_t FHoursCount = 0;

  std::unique_ptr<trend::Trends> trends_;
  bool activated_ = false;
  QColor edit1Background_;  // the minutes field's ordinary background
};

}  // namespace kestrane
