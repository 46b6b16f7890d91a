/*
 * Keeps the device chosen for each COM number in an INI file through QSettings, under the group
 * "ports" with keys "COM<n>". It also keeps a process-wide table, keyed by file path, of choices
 * whose write failed. Stored looks in that table before the file. Store writes only when ReadError
 * finds nothing wrong, then records the outcome in the table either way. StoredNumbers merges file
 * and table, so a failed write shadows the file until a later write for the same number succeeds.
 */
#include "serialports/PortChoices.h"

#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <map>
#include <mutex>

namespace serialports {
namespace {

constexpr char kGroup[] = "ports";

// For example 3 gives "COM3". StoredNumbers also uses it to reject keys that are not spelled this
// way.
QString KeyOf(int comNumber) { return QStringLiteral("COM%1").arg(comNumber); }

// Choices of this process that could not be written, by file: they hold
// until one for the same COM number is written.
struct Unsaved {
  std::mutex mutex;
  // Keyed by file so that objects on different files do not share entries. An empty path here
  // records a forget that could not be written.
  std::map<QString, QMap<int, QString>> byFile;
};

Unsaved& TheUnsaved() {
  // A function-local static, so it is built on first use and its initialisation is thread-safe.
  static Unsaved unsaved;
  return unsaved;
}

QMap<int, QString> UnsavedOf(const QString& file) {
  Unsaved& unsaved = TheUnsaved();
  std::lock_guard lock(unsaved.mutex);
  const auto found = unsaved.byFile.find(file);
  // Returns a copy, so callers read it after the lock is released.
  return found == unsaved.byFile.end() ? QMap<int, QString>() : found->second;
}

void KeepUnsaved(const QString& file, int comNumber, const QString& path, bool saved) {
  Unsaved& unsaved = TheUnsaved();
  std::lock_guard lock(unsaved.mutex);
  // A successful write drops the entry so the file speaks again; a failed one inserts or
  // overwrites it.
  if (saved)
    unsaved.byFile[file].remove(comNumber);
  else
    unsaved.byFile[file].insert(comNumber, path);
}

}  // namespace

PortChoices::PortChoices() : file_(DefaultFile()) {}

PortChoices::PortChoices(QString file) : file_(std::move(file)) {}

QString PortChoices::DefaultFile() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/flowbus/ports.conf");
}

QString PortChoices::ReadError() const {
  const QFileInfo info(file_);
  // Nothing at the path and no dangling link means there is no file yet, which is no error. A
  // dangling link falls through to the check below, because isFile follows it.
  if (!info.exists() && !info.isSymLink()) return {};
  // Not opened unless it is a regular file: a FIFO would block the reader.
  if (!info.isFile()) return QStringLiteral("%1 is not a regular file").arg(file_);
  QFile file(file_);
  // Opened only to prove it can be read; the QFile closes when it leaves scope.
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("%1: %2").arg(file_, file.errorString());
  return {};
}

QString PortChoices::Stored(int comNumber) const {
  const QMap<int, QString> unsaved = UnsavedOf(file_);
  // Wins even when empty: an empty entry is a forget that was not written, so the result is "no
  // choice".
  if (unsaved.contains(comNumber)) return unsaved.value(comNumber);
  // An unreadable file gives empty here. MapPort asks ReadError separately to tell this apart from
  // "no choice".
  if (!ReadError().isEmpty()) return {};
  QSettings settings(file_, QSettings::IniFormat);
  return settings.value(QStringLiteral("%1/%2").arg(kGroup, KeyOf(comNumber))).toString();
}

bool PortChoices::Store(int comNumber, const QString& path, QString* why) {
  QString problem = ReadError();  // what is not read would be lost by a write
  if (problem.isEmpty()) {
    QSettings settings(file_, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    if (path.isEmpty())
      settings.remove(KeyOf(comNumber));
    else
      settings.setValue(KeyOf(comNumber), path);
    settings.endGroup();
    settings.sync();
    // sync is where the write happens, so only the status after it shows whether the file took the
    // change.
    if (settings.status() != QSettings::NoError) problem = QStringLiteral("%1 cannot be written").arg(file_);
  }
  // Recorded after the attempt, so the table holds the choice exactly when problem is non-empty.
  KeepUnsaved(file_, comNumber, path, problem.isEmpty());
  if (why) *why = problem;
  return problem.isEmpty();
}

QList<int> PortChoices::StoredNumbers() const {
  QList<int> numbers;
  if (ReadError().isEmpty()) {
    QSettings settings(file_, QSettings::IniFormat);
    settings.beginGroup(kGroup);
    for (const QString& key : settings.childKeys()) {
      if (!key.startsWith(QStringLiteral("COM"))) continue;
      bool ok = false;
      const int number = key.mid(3).toInt(&ok);
      // "COM03" parses to 3, but KeyOf(3) is "COM3", so it is skipped. "COM0", "COMx" and keys
      // with empty values are skipped too.
      if (ok && number > 0 && KeyOf(number) == key && !settings.value(key).toString().isEmpty())
        numbers.append(number);
    }
  }
  const QMap<int, QString> unsaved = UnsavedOf(file_);
  for (auto it = unsaved.begin(); it != unsaved.end(); ++it) {
    // An unsaved entry replaces whatever the file said. For example, file {1, 4} with unsaved {4:
    // "", 2: path} gives {1, 2} after the sort.
    numbers.removeAll(it.key());
    if (!it.value().isEmpty()) numbers.append(it.key());
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

}  // namespace serialports
