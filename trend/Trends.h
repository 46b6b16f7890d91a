#pragma once
// What the poller's window gets from trend/: the readings of the session, the
// "График" menu (a meter's live trend, "Открыть запись…", "Записывать в
// файл…") and the windows it opens, which belong to the main window and
// close with it.
//
// The chosen record file is remembered in the programs' settings
// ($XDG_CONFIG_HOME/flowbus/kestrane.conf); recording itself is off at every
// start until the user asks for it.

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "trend/Session.h"

class QAction;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace trend {

class ChartWindow;
class RecordWindow;
class TrendWindow;

class Trends {
 public:
  // Adds the menu to the owner's menu bar; `selectedMeter` gives the address
  // of the meter the user picked in the main window, or nothing.
  Trends(QMainWindow& owner, QMenuBar& menuBar, std::function<std::optional<int>()> selectedMeter);
  ~Trends();
  Trends(const Trends&) = delete;
  Trends& operator=(const Trends&) = delete;

  Session& Readings() { return session_; }

  QMenu* Menu = nullptr;               // "График"
  QAction* ShowTrendAction = nullptr;  // "Тренд счётчика"
  QAction* OpenRecordAction = nullptr;
  QAction* RecordAction = nullptr;  // checked while recording
  QLabel* RecordError = nullptr;    // in the owner's status bar (red) while rows wait to be written
  QLabel* RecordNote = nullptr;     // in the owner's status bar once the moved file was started anew
  QLabel* RecordLabel = nullptr;    // in the owner's status bar while recording: the file and its rows

  // The live trend of the meter at `address`, raised if it is open already.
  TrendWindow* ShowMeter(int address);
  // Loads the files (one record, or the files of a monthly pattern) in a window of their own.
  RecordWindow* OpenRecord(const QStringList& files);
  // Records every later reading in the file; false (and the user told) when it cannot be used.
  bool StartRecording(const QString& path);
  // Writes what is queued (waiting a bounded time); the user is told of the rows that were not.
  void StopRecording();

  // The file last chosen for recording, from the settings.
  static QString RememberedRecordFile();
  static QString SettingsFile();

 private:
  void ShowTrendClick();
  void OpenRecordClick();
  void RecordClick(bool checked);
  void ShowRecordState();
  void TellUnwritten(const RecordStopped& stopped);
  void Track(ChartWindow* window);

  QMainWindow& owner_;
  std::function<std::optional<int>()> selectedMeter_;
  Session session_;
  int restartsShown_ = 0;  // of the file now recorded to
  QList<QPointer<ChartWindow>> windows_;
};

}  // namespace trend
