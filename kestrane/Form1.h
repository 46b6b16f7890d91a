#pragma once
// The poller's main window: a grid of the meters found on the bus and their
// readings, a search and a poll button, automatic polling every N minutes and
// the choice of serial port.
//
// Every bus operation runs inside its handler in the GUI thread, paced by
// fixed sleeps that keep the window painted but take no input; the controls
// it changes are repainted explicitly. Closing the window stops the
// operation at its next sleep and releases the port. A port that does not
// open is told at once: in a message box, or for automatic polling in the
// status bar's permanent area (red) until an open succeeds.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include <QColor>
#include <QMainWindow>

#include "busproto/BusLink.h"
#include "busproto/Exchange.h"
#include "commport/CommPort.h"
#include "kestrane/MeterDecode.h"
#include "kestrane/StringGrid.h"
#include "kestrane/Timer.h"
#include "windowbus/BusOperation.h"
#include "windowbus/PaintingSleeper.h"

class QAction;
class QCheckBox;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace portchoice {
class ComMenu;
}

namespace kestrane {

class TForm1 : public QMainWindow, public busproto::ExchangeState {
 public:
  // Runs the bus operations over CommPort1, paced by sleeps that keep the window painted.
  TForm1();
  // Runs the bus operations over `link`, paced by `sleeper`; CommPort1 is
  // built all the same but stays closed.
  TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper);
  ~TForm1() override;

  // Components.
  QStatusBar* StatusBar1;
  TStringGrid* StringGrid1;
  QMenuBar* MainMenu1;
  QMenu* N1;
  QPushButton* Button1;
  QPushButton* Button2;
  std::unique_ptr<TCommPort> CommPort1;
  QProgressBar* ProgressBar1;
  QAction* COM11;
  QAction* COM21;
  std::unique_ptr<TTimer> Timer1;
  QCheckBox* CheckBox1;
  QLineEdit* Edit1;
  QLabel* Label1;
  QAction* ChooseDevice;  // "Выбрать устройство…", below the COM items
  QLabel* PortError;      // the status bar's permanent area: why automatic polling found no port

  // Handlers.
  void FormActivate(QObject* sender);
  void Button2Click(QObject* sender);  // bus search
  void Button1Click(QObject* sender);  // meter poll
  void COM11Click(QObject* sender);
  void COM21Click(QObject* sender);
  void CheckBox1Click(QObject* sender);  // automatic polling

  // Working state, public so that tests can read it.
  std::int32_t FPortNumber = 0;  // 0 until the first activation, then 1 or 2
  std::int32_t FFoundCount = 0;
  std::array<std::int32_t, 257> FFoundAddresses{};  // positions 1..FFoundCount
  MeterBytes FMeterBytes{};
  std::int32_t FDnCode = 0;
  std::uint32_t FVolumeCount = 0;
  std::uint32_t FHoursCount = 0;

  // The largest minutes entry whose interval fits the timer.
  static constexpr std::int32_t kMaxMinutes = 35791;

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  TForm1(busproto::BusLink* link, busproto::Sleeper* sleeper);
  void Run(void (TForm1::*handler)(QObject*), QObject* sender);
  void BuildControls();
  void BuildMenu();
  void ProbeAddress(std::int32_t address);
  void ListFound(std::int32_t address);
  void PollDevice(int row);
  bool PollAttempt(int row, const QString& label);
  void ShowReadings(int row);
  void SetEdit1Red(bool red);
  // Runs work on the chosen port; when it does not open, says why (automatic:
  // in the status bar) and returns false.
  bool RunOnPort(const std::function<void()>& work, bool automatic);

  std::unique_ptr<busproto::BusLink> ownLink_;  // over CommPort1, unless one was given
  std::unique_ptr<windowbus::PaintingSleeper> ownSleeper_;
  busproto::BusLink& link_;
  busproto::Sleeper& sleeper_;
  windowbus::BusOperation operation_;  // its Sleeper() paces the exchanges
  portchoice::ComMenu* portMenu_ = nullptr;
  bool activated_ = false;
  QColor edit1Background_;  // the minutes field's ordinary background
};

}  // namespace kestrane
