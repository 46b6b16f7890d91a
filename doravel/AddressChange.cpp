// Button2Click: asks one device to take a new address.

#include <QLineEdit>

#include "busops/BusOperations.h"
#include "busproto/Frame.h"
#include "doravel/EntryField.h"
#include "doravel/Form1.h"

namespace doravel {

// Asks the device at the address in Edit1 to take the address in Edit2, and
// shows the address the answer comes from.
void TForm1::Button2Click(QObject*) {
  if (!Idle()) return;
  RunOnPort([this] {
    if (JudgeEntries()) ChangeAddress();
  });
}

// Both entries are judged every time, so both can turn red at once. The
// numbers judged are the ones sent: the fields may change during the
// operation's sleeps (an input method commits text without a key event).
bool TForm1::JudgeEntries() {
  FBadEntry = 0;
  if (!JudgeEntry(*Edit1)) FBadEntry = 1;
  if (!JudgeEntry(*Edit2)) FBadEntry = 1;
  Edit1->repaint();
  Edit2->repaint();
  if (FBadEntry != 0) return false;
  judgedAddress_ = *AddressIn(EntryText(*Edit1));
  judgedNewAddress_ = *AddressIn(EntryText(*Edit2));
  return true;
}

void TForm1::ChangeAddress() {
  Bus().ChangeAddress(
      // The request is built here, with RTS already on, from the numbers judged.
      [this](busproto::ExchangeState&) {
        FAddress = judgedAddress_;
        FRegister = busproto::kAddressChangeRegister;
        FNewAddress = judgedNewAddress_;
        return FNewAddress;
      },
      // The answer's byte 0 is not compared with either address: whichever
      // device answered is the one shown.
      [this](const busproto::ExchangeState&) {
        if (!FBadAnswer) Edit1->setText(QString::number(FAnswer[0]));
      });
}

}  // namespace doravel
