/*
 * Ties the COM items of a menu to the stored port choices. Each item's text comes from ComItemText
 * applied to MapPort for COM i+1 and to a device list fetched each time the menu is about to show.
 * OpenDialog builds a ChoiceModel and a PortDialog over the same choices_ and lister. PrepareOpen
 * hands the current stored choice to the platform layer just before a port is opened.
 */
#include "portchoice/ComMenu.h"

#include <QAction>
#include <QMenu>
#include <QScopeGuard>

#include <optional>
#include <string>

#include "platform/oscalls/DeviceNames.h"
#include "portchoice/ChoiceModel.h"
#include "portchoice/PortDialog.h"
#include "serialports/FailureTexts.h"
#include "serialports/OpenFailure.h"

namespace portchoice {

// Checks in order: unreadable settings, then an empty path, then names the device. A listed device
// is named by its label, any other by its path, and notes for a missing device or an
// environment-set path are appended.
QString ComItemText(const serialports::PortMapping& mapping, const QList<serialports::DeviceInfo>& devices) {
  const QString com = QStringLiteral("COM%1").arg(mapping.comNumber);
  const QString variable = QStringLiteral("COMPORT_COM%1").arg(mapping.comNumber);
  if (!mapping.settingsError.isEmpty()) return QStringLiteral("%1 — выбор устройств не прочитан").arg(com);
  if (mapping.path.isEmpty()) return QStringLiteral("%1 — %2 пуста").arg(com, variable);
  const serialports::DeviceInfo* device = serialports::FindDevice(mapping.path, devices);
  QString text = QStringLiteral("%1 — %2").arg(com, device ? device->Label() : mapping.path);
  if (!mapping.present) text += QStringLiteral(" (нет устройства)");
  if (mapping.origin == serialports::Origin::Environment) text += QStringLiteral(" [%1]").arg(variable);
  return text;
}

ComMenu::ComMenu(QMenu* menu, QList<QAction*> comItems, serialports::DeviceLister lister)
    : QObject(menu), comItems_(std::move(comItems)), lister_(std::move(lister)) {
  // Applied at construction, so the platform layer has the stored choices before any port is
  // opened.
  serialports::ApplyChoices(choices_);
  menu->addSeparator();
  ChooseDevice = menu->addAction(QStringLiteral("Выбрать устройство…"));
  ChooseDevice->setObjectName(QStringLiteral("ChooseDevice"));
  // Listing again on every show keeps the labels in step with devices that were plugged in or
  // pulled out.
  connect(menu, &QMenu::aboutToShow, this, [this] { UpdateTexts(); });
  // Listing the devices takes longer than building the whole window: until
  // the menu first opens, the items name their paths only.
  ShowTexts({});
}

void ComMenu::UpdateTexts() { ShowTexts(lister_()); }

void ComMenu::ShowTexts(const QList<serialports::DeviceInfo>& devices) {
  for (int i = 0; i < comItems_.size(); ++i)
    comItems_[i]->setText(ComItemText(serialports::MapPort(i + 1, choices_), devices));
}

bool ComMenu::OpenDialog() {
  QList<int> numbers;
  for (int i = 0; i < comItems_.size(); ++i) numbers.append(i + 1);
  // The model and dialog live only for this call. The model works on choices_ itself, so whatever
  // Save stores is what the menu reads afterwards.
  ChoiceModel model(choices_, lister_, numbers);
  auto* parent = qobject_cast<QWidget*>(this->parent());
  PortDialog dialog(model, parent ? parent->window() : nullptr);
  dialogOpen_ = true;
  // The guard clears the flag on every way out of exec, including an exception.
  const auto closed = qScopeGuard([this] { dialogOpen_ = false; });
  const bool stored = dialog.exec() == QDialog::Accepted;
  // Runs whether the dialog was accepted or cancelled.
  UpdateTexts();
  return stored;
}

serialports::PortMapping ComMenu::PrepareOpen(int comNumber) {
  serialports::PortMapping mapping = serialports::MapPort(comNumber, choices_);
  std::optional<std::string> assigned;
  // An empty stored choice is handed over as no assignment, which stands for the default device.
  if (!mapping.stored.isEmpty()) assigned = mapping.stored.toStdString();
  if (mapping.settingsError.isEmpty())
    win::detail::AssignComDevice(comNumber, assigned);
  else
    win::detail::WithholdComDevice(comNumber);  // not the default: the user may have chosen another
  return mapping;
}

QString ComMenu::FailureText(int comNumber, std::uint32_t code) const {
  return serialports::RussianText(serialports::DescribeOpenFailure(comNumber, code, choices_));
}

QString ComMenu::FailureText(const serialports::PortMapping& opened, std::uint32_t code) {
  return serialports::RussianText(serialports::DescribeOpenFailure(opened, code));
}

}  // namespace portchoice
