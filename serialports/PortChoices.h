#pragma once
// The devices the user chose for COM1, COM2, ...: one settings file shared by
// every program of the suite, so a choice made in one is what the others open.

#include <QList>
#include <QString>

namespace serialports {

class PortChoices {
 public:
  // The shared file of the user ($XDG_CONFIG_HOME/flowbus/ports.conf).
  PortChoices();
  // Another file, for tests.
  explicit PortChoices(QString file);

  static QString DefaultFile();
  const QString& File() const { return file_; }

  // The device chosen for COM n; empty when there is none.
  QString Stored(int comNumber) const;
  // Writes the choice at once; an empty path forgets it.
  void Store(int comNumber, const QString& path);
  // The COM numbers that have a stored choice, ascending.
  QList<int> StoredNumbers() const;

 private:
  QString file_;
};

}  // namespace serialports
