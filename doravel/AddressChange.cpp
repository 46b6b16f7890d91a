// Button2Click: asks one device to take a new address.

#include <QLineEdit>

#include "busops/BusOperations.h"
#include "busproto/Frame.h"
#include "doravel/EntryField.h"
#include "doravel/Form1.h"
#include "platform/runtime/Convert.h"

namespace doravel {

// Asks the device at the address in Edit1 to take the address in Edit2, and
// shows the address the answer comes from.
void TForm1::Button2Click(QObject*) {
  RunOnPort([this] {
    if (JudgeEntries()) ChangeAddress();
  });
}

// Both entries are judged every time, so both can turn red at once.
bool TForm1::JudgeEntries() {
  FBadEntry = 0;
  if (!JudgeEntry(*Edit1)) FBadEntry = 1;
  if (!JudgeEntry(*Edit2)) FBadEntry = 1;
  Edit1->repaint();
  Edit2->repaint();
  return FBadEntry == 0;
}

void TForm1::ChangeAddress() {
  Bus().ChangeAddress(
      // The entries are converted only here, with RTS already on; a value too big
      // for an int throws the conversion error, which RunOnPort cleans up after.
      [this](busproto::ExchangeState&) {
        FAddress = fw::StrToInt(EntryText(*Edit1));
        FRegister = busproto::kAddressChangeRegister;
        FNewAddress = fw::StrToInt(EntryText(*Edit2));
        return FNewAddress;
      },
      // The answer's byte 0 is not compared with either address: whichever
      // device answered is the one shown.
      [this](const busproto::ExchangeState&) {
        if (!FBadAnswer) Edit1->setText(QString::number(FAnswer[0]));
      });
}

}  // namespace doravel
