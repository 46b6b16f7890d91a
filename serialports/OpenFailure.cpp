#include "serialports/OpenFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstring>

#include "platform/oscalls/Types.h"

namespace serialports {
namespace {

QString NodeOf(const QString& path) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

QString ProgramOf(const QString& procRoot, qint64 pid) {
  QFile comm(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// A lock file holds the process id in ASCII (or, in old programs, as a binary int).
qint64 PidInLockFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray content = file.read(64);
  bool ok = false;
  const qint64 pid = content.trimmed().toLongLong(&ok);
  if (ok && pid > 0) return pid;
  if (content.size() == 4) {
    std::int32_t binary = 0;
    std::memcpy(&binary, content.constData(), sizeof binary);
    if (binary > 0) return binary;
  }
  return 0;
}

Holder FromLockFiles(const QString& node, const QString& procRoot, const QStringList& lockDirectories) {
  const QString lockName = QStringLiteral("LCK..") + QFileInfo(node).fileName();
  for (const QString& directory : lockDirectories) {
    const qint64 pid = PidInLockFile(directory + QLatin1Char('/') + lockName);
    if (pid <= 0) continue;
    const QString program = ProgramOf(procRoot, pid);
    if (!program.isEmpty()) return {program, pid};
  }
  return {};
}

Holder FromOpenFiles(const QString& node, const QString& procRoot) {
  const QStringList processes = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : processes) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    if (!ok || pid <= 0) continue;
    const QDir fds(QStringLiteral("%1/%2/fd").arg(procRoot, name));
    // Another user's processes cannot be read: they are skipped.
    for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
      if (fd.symLinkTarget() == node) return {ProgramOf(procRoot, pid), pid};
    }
  }
  return {};
}

}  // namespace

FailureKind KindOfError(std::uint32_t systemCode) {
  switch (systemCode) {
    case win::ERROR_ACCESS_DENIED:
      return FailureKind::AccessDenied;
    case win::ERROR_SHARING_VIOLATION:
      return FailureKind::Busy;
    case win::ERROR_FILE_NOT_FOUND:
      return FailureKind::Missing;
    default:
      return FailureKind::Other;
  }
}

OpenFailure DescribeOpenFailure(int comNumber, std::uint32_t code, const PortChoices& choices) {
  return DescribeOpenFailure(MapPort(comNumber, choices), code);
}

OpenFailure DescribeOpenFailure(const PortMapping& mapping, std::uint32_t code) {
  OpenFailure failure;
  failure.comNumber = mapping.comNumber;
  failure.devicePath = mapping.path;
  failure.origin = mapping.origin;
  failure.kind = KindOfError(code);
  failure.systemCode = code;
  if (failure.kind == FailureKind::Busy && !mapping.path.isEmpty()) failure.holder = FindHolder(mapping.path);
  return failure;
}

Holder FindHolder(const QString& devicePath, const QString& procRoot, const QStringList& lockDirectories) {
  const QString node = NodeOf(devicePath);
  Holder locked = FromLockFiles(node, procRoot, lockDirectories);
  if (!locked.program.isEmpty()) return locked;
  return FromOpenFiles(node, procRoot);
}

}  // namespace serialports
