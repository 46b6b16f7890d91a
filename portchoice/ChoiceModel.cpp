/*
 * Builds the rows and per-COM choices that the port dialog shows, from a device lister and the
 * stored PortChoices. Refresh lists the devices and turns each into a row. It then reads each COM
 * number's mapping and adds rows for chosen or environment-set paths that the lister did not
 * return. Choose changes only the pending choices. Save writes those that differ from what Refresh
 * read, applies all choices to the platform layer and reads the mappings again.
 */
#include "portchoice/ChoiceModel.h"

#include "platform/oscalls/DeviceNames.h"

namespace portchoice {
namespace {

// Four lowercase hex digits, zero-padded, so 0x403 becomes "0403".
QString Hex4(quint16 value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')); }

DeviceRow RowOf(const serialports::DeviceInfo& device) {
  DeviceRow row;
  row.path = device.StablePath();
  row.node = device.path;
  row.label = device.Label();
  row.manufacturer = device.manufacturer;
  row.serialNumber = device.serialNumber;
  // Both ids must be known; otherwise ids stays empty.
  if (device.vendorId && device.productId)
    row.ids = Hex4(*device.vendorId) + QLatin1Char(':') + Hex4(*device.productId);
  row.byId = device.byIdPaths.join(QLatin1Char('\n'));
  row.present = true;
  return row;
}

}  // namespace

ChoiceModel::ChoiceModel(serialports::PortChoices& choices, serialports::DeviceLister lister,
                         QList<int> comNumbers)
    : choices_(choices), lister_(std::move(lister)), comNumbers_(std::move(comNumbers)) {
  Refresh();
}

void ChoiceModel::Refresh() {
  devices_ = lister_();
  rows_.clear();
  // Rows of listed devices come first, in the lister's order; extra rows for unlisted paths
  // follow.
  for (const serialports::DeviceInfo& device : devices_) rows_.append(RowOf(device));
  mappings_.clear();
  chosen_.clear();
  read_.clear();
  for (const int number : comNumbers_) {
    const serialports::PortMapping mapping = serialports::MapPort(number, choices_);
    mappings_.insert(number, mapping);
    // As the list gives it back, so that a COM number left alone counts as unchanged.
    const QString stored =
        mapping.stored.isEmpty() ? QString() : serialports::StableName(mapping.stored, devices_);
    // chosen_ and read_ start equal, so Save skips every COM number the user does not change.
    chosen_.insert(number, stored);
    read_.insert(number, stored);
    // A chosen device that is gone, or one Qt does not list (a pseudo-terminal),
    // stays in the list so that the choice can be seen and kept or changed.
    AddRow(mapping.stored);
    // A path set by the environment gets a row too, so the dialog can show where COM n actually
    // leads.
    if (mapping.origin == serialports::Origin::Environment) AddRow(mapping.path);
  }
}

void ChoiceModel::AddRow(const QString& path) {
  // Skips empty paths, paths of a listed device (it already has a row) and paths that already have
  // a row of their own.
  if (path.isEmpty() || serialports::FindDevice(path, devices_)) return;
  for (const DeviceRow& row : rows_)
    if (row.path == path) return;
  DeviceRow row;
  row.path = path;
  row.node = path;
  row.label = path;
  // Presence comes from a direct check, because the lister did not report this path.
  row.present = serialports::DevicePresent(path);
  rows_.append(row);
}

QString ChoiceModel::DefaultPath(int comNumber) const {
  return QString::fromStdString(win::detail::DefaultComDevicePath(comNumber));
}

int ChoiceModel::ChosenRow(int comNumber) const {
  const QString chosen = Chosen(comNumber);
  if (chosen.isEmpty()) return -1;
  const serialports::DeviceInfo* device = serialports::FindDevice(chosen, devices_);
  // A listed device is matched by its stable path, since rows store that; an unlisted choice is
  // matched by its own text. The result is -1 when no row matches, and the dialog shows that as
  // the default entry.
  const QString path = device ? device->StablePath() : chosen;
  for (int i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == path) return i;
  return -1;
}

void ChoiceModel::Choose(int comNumber, const QString& path) {
  const QString trimmed = path.trimmed();
  // Typed paths are turned into stable names, so typing a device's node stores the same as picking
  // its row. An unknown path then gets a row through AddRow.
  const QString stable = trimmed.isEmpty() ? QString() : serialports::StableName(trimmed, devices_);
  chosen_.insert(comNumber, stable);
  AddRow(stable);
}

QString ChoiceModel::OverrideNote(int comNumber) const {
  const serialports::PortMapping mapping = Mapping(comNumber);
  if (mapping.origin != serialports::Origin::Environment) return {};
  const QString variable = QStringLiteral("COMPORT_COM%1").arg(comNumber);
  // An empty variable value is shown as a word rather than as nothing.
  const QString value = mapping.path.isEmpty() ? QStringLiteral("пусто") : mapping.path;
  return QStringLiteral(
             "COM%1 задан переменной окружения %2 (%3): пока она задана, выбор здесь "
             "сохраняется, но не действует.")
      .arg(comNumber)
      .arg(variable, value);
}

QString ChoiceModel::Save() {
  QString problem;
  for (const int number : comNumbers_) {
    const QString chosen = chosen_.value(number);
    // Unchanged numbers are not written, so a choice another program stored in the meantime
    // survives.
    if (chosen == read_.value(number)) continue;
    QString why;
    // read_ moves on only when the store succeeds, so a failed number is tried again on the next
    // Save. Only the first failure's reason is returned.
    if (choices_.Store(number, chosen, &why)) {
      read_.insert(number, chosen);
    } else if (problem.isEmpty()) {
      problem = why;
    }
  }
  // Applied even when storing failed, so the choices still take effect for this process.
  serialports::ApplyChoices(choices_);
  for (const int number : comNumbers_) mappings_.insert(number, serialports::MapPort(number, choices_));
  return problem;
}

}  // namespace portchoice
