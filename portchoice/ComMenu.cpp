#include "portchoice/ComMenu.h"

#include <QAction>
#include <QMenu>

#include "portchoice/ChoiceModel.h"
#include "portchoice/PortDialog.h"
#include "serialports/FailureTexts.h"
#include "serialports/OpenFailure.h"

namespace portchoice {

QString ComItemText(const serialports::PortMapping& mapping, const QList<serialports::DeviceInfo>& devices) {
  const QString com = QStringLiteral("COM%1").arg(mapping.comNumber);
  const QString variable = QStringLiteral("COMPORT_COM%1").arg(mapping.comNumber);
  if (mapping.path.isEmpty()) return QStringLiteral("%1 — %2 пуста").arg(com, variable);
  const serialports::DeviceInfo* device = serialports::FindDevice(mapping.path, devices);
  QString text = QStringLiteral("%1 — %2").arg(com, device ? device->Label() : mapping.path);
  if (!mapping.present) text += QStringLiteral(" (нет устройства)");
  if (mapping.origin == serialports::Origin::Environment) text += QStringLiteral(" [%1]").arg(variable);
  return text;
}

ComMenu::ComMenu(QMenu* menu, QList<QAction*> comItems, serialports::DeviceLister lister)
    : QObject(menu), comItems_(std::move(comItems)), lister_(std::move(lister)) {
  serialports::ApplyChoices(choices_);
  menu->addSeparator();
  ChooseDevice = menu->addAction(QStringLiteral("Выбрать устройство…"));
  ChooseDevice->setObjectName(QStringLiteral("ChooseDevice"));
  connect(ChooseDevice, &QAction::triggered, this, [this] { OpenDialog(); });
  connect(menu, &QMenu::aboutToShow, this, [this] { UpdateTexts(); });
  UpdateTexts();
}

void ComMenu::UpdateTexts() {
  const QList<serialports::DeviceInfo> devices = lister_();
  for (int i = 0; i < comItems_.size(); ++i)
    comItems_[i]->setText(ComItemText(serialports::MapPort(i + 1, choices_), devices));
}

bool ComMenu::OpenDialog() {
  QList<int> numbers;
  for (int i = 0; i < comItems_.size(); ++i) numbers.append(i + 1);
  ChoiceModel model(choices_, lister_, numbers);
  auto* parent = qobject_cast<QWidget*>(this->parent());
  PortDialog dialog(model, parent ? parent->window() : nullptr);
  const bool stored = dialog.exec() == QDialog::Accepted;
  UpdateTexts();
  return stored;
}

QString ComMenu::FailureText(int comNumber, std::uint32_t code) const {
  return serialports::RussianText(serialports::DescribeOpenFailure(comNumber, code, choices_));
}

}  // namespace portchoice
