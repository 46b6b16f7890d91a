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

  // The device chosen for COM n; empty when there is none. A choice that
  // could not be written comes first, for the rest of this process.
  QString Stored(int comNumber) const;
  // Writes the choice at once; an empty path forgets it. False, with the
  // reason in `why`, when it could not be written: it then holds for this
  // process only, until a later choice for COM n is written.
  bool Store(int comNumber, const QString& path, QString* why = nullptr);
  // The COM numbers that have a stored choice, ascending.
  QList<int> StoredNumbers() const;
  // Why the file cannot be read (a directory, no permission, not a regular
  // file); empty when it can, or when there is none yet.
  QString ReadError() const;

 private:
  QString file_;
};

}  // namespace serialports
