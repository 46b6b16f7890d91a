// Button1Click: asks every address 0..255 whether a device answers there.

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>

#include "busops/BusOperations.h"
#include "doravel/Form1.h"
#include "platform/runtime/Application.h"

namespace doravel {

// Asks every address 0..255 whether a device answers there; lists the ones
// that do and offers the last of them as the current address.
void TForm1::Button1Click(QObject*) {
  if (!Idle()) return;
  ListBox1->clear();
  sharedAddresses_.clear();
  const bool ran = RunOnPort([this] {
    for (int address = 0; address <= 255; ++address) ProbeAddress(address);
  });
  if (ran && !sharedAddresses_.empty()) WarnOfSharedAddresses();
}

void TForm1::ProbeAddress(int address) {
  busops::BusOperations bus = Bus();
  bus.Probe(address, busproto::kDiscoveryTiming,
            [this](const busproto::ExchangeState&) { ShowProbeVerdict(); });
  if (bus.LastAnswerGarbledWithHead()) sharedAddresses_.push_back(address);
  Label3->repaint();
  ListBox1->repaint();
}

// Answers whose head is sound and whose rest is garbled are what two meters
// at one address give: the search would otherwise pass them over in silence.
void TForm1::WarnOfSharedAddresses() {
  QStringList addresses;
  for (int address : sharedAddresses_) addresses << QString::number(address);
  const QString text = QStringLiteral(
                           "По адресу %1 ответы приходят искажёнными, хотя адрес и функция в них целы: "
                           "возможно, этот адрес у двух счётчиков. Подключите их по одному и дайте каждому "
                           "свой адрес.")
                           .arg(addresses.join(QStringLiteral(", ")));
  fw::Application().MessageBox(text.toStdString(), "Поиск", fw::MB_OK | fw::MB_ICONEXCLAMATION);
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
