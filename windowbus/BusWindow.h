#pragma once
// What both programs' main windows share: the serial port component
// CommPort1 and the bus over it, the "Порт" menu with COM1, COM2 and the item
// that opens the port dialog, one bus operation at a time on the chosen port,
// and a close that first stops the operation under way.
//
// Built without a link, the window runs its operations over CommPort1, paced
// by sleeps that keep it painted but take no input; built with a link and a
// sleeper (tests: a simulated bus in virtual time), over those. CommPort1
// exists in both, closed until an operation opens it.
//
// Handlers are connected through fw::Guarded: what they throw is shown and
// the window goes on.
//
// While an operation runs, the controls that could start another one or
// change the port are disabled (a disabled control also refuses a press that
// is not mouse or keyboard input: a global menu, an accessibility tool): the
// actions of the menu bar's menus and the window's push buttons, and any
// other QWidget or QAction whose property kDisabledWhileBusy is true; a
// control whose property is false is left alone. Handlers that start an
// operation or change the port still return at once unless Idle().

#include <cstdint>
#include <functional>
#include <memory>

#include <QMainWindow>
#include <QString>

#include "busops/BusOperations.h"
#include "busproto/BusLink.h"
#include "busproto/Exchange.h"
#include "commport/CommPort.h"
#include "windowbus/BusOperation.h"

class QAction;
class QMenu;
class QMenuBar;

namespace portchoice {
class ComMenu;
}

namespace windowbus {

class PaintingSleeper;

class BusWindow : public QMainWindow, protected busproto::ExchangeState {
 public:
  ~BusWindow() override;

  // Components shared by both windows.
  std::unique_ptr<TCommPort> CommPort1;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* N1 = nullptr;  // "Порт"
  QAction* COM11 = nullptr;
  QAction* COM21 = nullptr;
  QAction* ChooseDevice = nullptr;  // "Выбрать устройство…", below the COM items

  void COM11Click(QObject* sender);
  void COM21Click(QObject* sender);
  void ChooseDeviceClick(QObject* sender);  // the port dialog

  // The dynamic property that marks a control as disabled during operations
  // (true) or not (false), where the default does not fit.
  static constexpr char kDisabledWhileBusy[] = "disabledWhileBusy";

  // 0 until the window chose its first port, then 1 or 2.
  std::int32_t PortNumber() const { return FPortNumber; }
  bool Busy() const { return operation_.Busy(); }
  // No operation runs and the port dialog is not open: an operation may start.
  bool Idle() const;

 protected:
  // Null link and sleeper: CommPort1 and the painting sleeper. A link and a
  // sleeper given must outlive the window.
  BusWindow(busproto::BusLink* link, busproto::Sleeper* sleeper);

  // The menu bar with "Порт": COM1, COM2, a separator and the dialog's item.
  void BuildPortMenu();
  // COM n becomes the port of the next operations; its item alone is checked.
  void SelectPort(std::int32_t comNumber);

  using PortFailureTeller = std::function<void(const QString& reason)>;
  // Runs work on the chosen port, opened for it and released (RTS off,
  // closed) on every way out. The device behind the port is read from the
  // stored choice at each call. When the port does not open, work does not
  // run, the reason is told (by default in a message box) and the result is
  // false; unless Idle(), nothing runs and the result is false. A window
  // closed during work closes once it has ended.
  bool RunOnPort(const std::function<void()>& work, const PortFailureTeller& tell = {});

  // Exchanges of the operation under way, on the window's own state.
  busops::BusOperations Bus() { return busops::BusOperations(link_, operation_.Sleeper(), *this); }

  void closeEvent(QCloseEvent* event) override;

  std::int32_t FPortNumber = 0;

 private:
  std::unique_ptr<busproto::BusLink> ownLink_;  // over CommPort1, unless a link was given
  std::unique_ptr<PaintingSleeper> ownSleeper_;
  busproto::BusLink& link_;
  BusOperation operation_;
  portchoice::ComMenu* portMenu_ = nullptr;
};

}  // namespace windowbus
