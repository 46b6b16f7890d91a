#pragma once
// Doravel's main window: "Определение номера" on the left lists the bus
// addresses that answer, "Изменение номера" on the right asks one device to
// take a new address, and the "Порт" menu picks COM1 or COM2.
//
// Every bus operation runs inside its button handler, in the GUI thread,
// through a BusLink paced by a Sleeper: the program's own window uses
// CommPort1 and sleeps that keep the window painted, tests pass in a simulated
// bus and a sleeper in virtual time. CommPort1 exists in both, closed until
// an operation opens it. A port that does not open is told in a message box;
// closing the window during an operation stops it at its next sleep, releases
// the port and then closes.

#include <QMainWindow>
#include <cstdint>
#include <functional>
#include <memory>

#include "busproto/BusLink.h"
#include "busproto/Exchange.h"
#include "commport/CommPort.h"
#include "windowbus/BusOperation.h"
#include "windowbus/PaintingSleeper.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QMenuBar;
class QPushButton;

namespace portchoice {
class ComMenu;
}

// The exchange fields (FAnswer, FAddress, ...) are the form's own, as a base.
class TForm1 : public QMainWindow, private busproto::ExchangeState {
 public:
  // The program's window: the bus is CommPort1, paced by sleeps that keep the
  // window painted.
  explicit TForm1(QWidget* parent = nullptr);
  // A window whose bus operations go through `link`, paced by `sleeper`;
  // both must outlive the window.
  TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper, QWidget* parent = nullptr);
  ~TForm1() override;

  // Components; the window builds them in its constructor.
  QGroupBox* GroupBox1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label1 = nullptr;
  QMenuBar* MainMenu1 = nullptr;
  QMenu* N1 = nullptr;
  QAction* COM11 = nullptr;
  QAction* COM21 = nullptr;
  QAction* ChooseDevice = nullptr;  // "Выбрать устройство…", below the COM items
  QLabel* Label3 = nullptr;
  std::unique_ptr<TCommPort> CommPort1;

  // Handlers; Sender is the control that raised the event.
  void Button1Click(QObject* Sender);  // address discovery over 0..255
  void Button2Click(QObject* Sender);  // address change of the device in Edit1 to Edit2
  void COM11Click(QObject* Sender);
  void COM21Click(QObject* Sender);
  void FormCreate(QObject* Sender);

  int PortNumber() const { return FPortNumber; }
  bool Busy() const { return operation_.Busy(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Build();
  void BuildControls();
  void BuildMenu();
  void ConnectHandlers();
  // Opens the port for one operation, runs it if the port opened, and closes
  // the port again, also when the operation throws or is stopped; says why
  // when the port does not open.
  void RunOnOpenPort(const std::function<void()>& operation);
  void ProbeAddress(int address);
  void ShowProbeVerdict();
  bool JudgeEntries();
  void ChangeAddress();

  std::uint8_t FBadEntry = 0;
  std::int32_t FNewAddress = 0;
  std::int32_t FPortNumber = 0;

  std::unique_ptr<busproto::BusLink> ownLink_;  // the program's, over CommPort1
  std::unique_ptr<windowbus::PaintingSleeper> ownSleeper_;
  busproto::BusLink& link_;
  windowbus::BusOperation operation_;  // its Sleeper() paces the exchanges
  portchoice::ComMenu* portMenu_ = nullptr;
};
