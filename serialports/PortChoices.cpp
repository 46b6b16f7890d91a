#include "serialports/PortChoices.h"

#include <QSettings>
#include <QStandardPaths>

#include <algorithm>

namespace serialports {
namespace {

constexpr char kGroup[] = "ports";

QString KeyOf(int comNumber) { return QStringLiteral("COM%1").arg(comNumber); }

}  // namespace

PortChoices::PortChoices() : file_(DefaultFile()) {}

PortChoices::PortChoices(QString file) : file_(std::move(file)) {}

QString PortChoices::DefaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/flowbus/ports.conf");
}

QString PortChoices::Stored(int comNumber) const {
  QSettings settings(file_, QSettings::IniFormat);
  return settings.value(QStringLiteral("%1/%2").arg(kGroup, KeyOf(comNumber))).toString();
}

void PortChoices::Store(int comNumber, const QString& path) {
  QSettings settings(file_, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  if (path.isEmpty())
    settings.remove(KeyOf(comNumber));
  else
    settings.setValue(KeyOf(comNumber), path);
  settings.endGroup();
  settings.sync();
}

QList<int> PortChoices::StoredNumbers() const {
  QSettings settings(file_, QSettings::IniFormat);
  settings.beginGroup(kGroup);
  QList<int> numbers;
  for (const QString& key : settings.childKeys()) {
    if (!key.startsWith(QStringLiteral("COM"))) continue;
    bool ok = false;
    const int number = key.mid(3).toInt(&ok);
    if (ok && number > 0 && KeyOf(number) == key && !settings.value(key).toString().isEmpty())
      numbers.append(number);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace serialports
