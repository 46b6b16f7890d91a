#pragma once
// The address manager's main window: "Определение номера" on the left lists the bus
// addresses that answer, "Изменение номера" on the right asks one device to
// take a new address, and the "Порт" menu picks COM1 or COM2.
//
// Every bus operation runs inside its handler in the GUI thread, paced by
// fixed sleeps that keep the window painted but take no input; the controls
// it changes are repainted explicitly. Closing the window stops the
// operation at its next sleep and releases the port. A port that does not
// open is told at once in a message box.

#include <cstdint>
#include <vector>

#include "busproto/BusLink.h"
#include "windowbus/BusWindow.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace doravel {

class TForm1 : public windowbus::BusWindow {
 public:
  TForm1();                                                     // the program's window, over CommPort1
  TForm1(busproto::BusLink& link, busproto::Sleeper& sleeper);  // over a link, as BusWindow says
  ~TForm1() override;

  // Components: the discovery panel on the left, the change panel on the right.
  QGroupBox* GroupBox1 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* Button1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button2 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label3 = nullptr;

  // Handlers; sender is the control that raised the event.
  void FormCreate(QObject* sender);
  void Button1Click(QObject* sender);  // address discovery over 0..255
  void Button2Click(QObject* sender);  // address change of the device in Edit1 to Edit2

 private:
  TForm1(busproto::BusLink* link, busproto::Sleeper* sleeper);
  void BuildControls();
  void ProbeAddress(int address);
  void ShowProbeVerdict();
  void WarnOfSharedAddresses();
  bool JudgeEntries();
  void ChangeAddress();

  std::uint8_t FBadEntry = 0;
  std::int32_t FNewAddress = 0;
  std::uint8_t judgedAddress_ = 0;  // what JudgeEntries passed, sent as the request
  std::uint8_t judgedNewAddress_ = 0;
  std::vector<int> sharedAddresses_;  // probed answers garbled with their head intact
};

}  // namespace doravel
