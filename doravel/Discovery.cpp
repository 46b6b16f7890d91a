// Button1Click: asks every address 0..255 whether a device answers there.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "busops/BusOperations.h"
#include "doravel/Form1.h"

namespace doravel {

// Asks every address 0..255 whether a device answers there; lists the ones
// that do and offers the last of them as the current address.
void TForm1::Button1Click(QObject*) {
  if (!Idle()) return;
  ListBox1->clear();
  RunOnPort([this] {
    for (int address = 0; address <= 255; ++address) ProbeAddress(address);
  });
}

void TForm1::ProbeAddress(int address) {
  Bus().Probe(address, busproto::kDiscoveryTiming,
              [this](const busproto::ExchangeState&) { ShowProbeVerdict(); });
  Label3->repaint();
  ListBox1->repaint();
}

void TForm1::ShowProbeVerdict() {
  const QString address = QString::number(FAddress);
  const QString verdict = FBadAnswer ? QStringLiteral("НЕТ ") : QStringLiteral("ЕСТЬ ");
  Label3->setText(verdict + address + QStringLiteral("     "));
  Label3->resize(Label3->sizeHint().width(), Label3->height());  // the label grows with its text
  if (FBadAnswer) return;
  Edit1->setText(address);
  Edit1->repaint();
  ListBox1->addItem(address);
}

}  // namespace doravel
