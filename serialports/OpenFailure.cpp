/*
 * Builds an OpenFailure from a port mapping and a system error code, and for a busy port tries to
 * name what holds it. KindOfError sorts the code into a FailureKind, and only Busy with a known
 * path leads to FindHolder. FindHolder resolves the path to its node and looks for an LCK.. lock
 * file in each lock directory. Only when no lock file yields a program or a problem file does it
 * scan every process's open descriptors under procRoot.
 */
#include "serialports/OpenFailure.h"

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/oscalls/LockFiles.h"
#include "platform/oscalls/Types.h"
#include "serialports/DeviceList.h"

namespace serialports {
namespace {

QString ProgramOf(const QString& procRoot, qint64 pid) {
  // comm holds the process name followed by a line end, which trimmed removes; an unreadable or
  // absent entry gives an empty name.
  QFile comm(QStringLiteral("%1/%2/comm").arg(procRoot).arg(pid));
  if (!comm.open(QIODevice::ReadOnly)) return {};
  return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

Holder FromLockFiles(const QString& node, const QString& procRoot, const QStringList& lockDirectories) {
  using Kind = win::detail::LockFileContent::Kind;
  // The node /dev/ttyUSB0 gives the lock name LCK..ttyUSB0, which is looked for in each directory
  // in turn.
  const QString lockName = QStringLiteral("LCK..") + QFileInfo(node).fileName();
  for (const QString& directory : lockDirectories) {
    const QString path = directory + QLatin1Char('/') + lockName;
    const win::detail::LockFileContent content = win::detail::ReadLockFile(path.toStdString());
    // A lock file that is no regular file or cannot be read ends the search at once; it is
    // reported by its path, with pid 0.
    if (content.kind == Kind::NotAFile || content.kind == Kind::Unreadable) return {{}, 0, path};
    if (content.kind != Kind::Pid) continue;
    const QString program = ProgramOf(procRoot, content.pid);
    // A pid whose process has no readable name, such as one that has exited, does not count, and
    // the next directory is tried.
    if (!program.isEmpty()) return {program, content.pid, {}};
  }
  return {};
}

// Whether one of a process's descriptors is the master side of the
// pseudo-terminal `node` (/dev/pts/N): its fdinfo names the terminal's index.
bool HoldsMasterOf(const QString& node, const QString& procDir, const QFileInfoList& fds) {
  static const QString kPts = QStringLiteral("/dev/pts/");
  if (!node.startsWith(kPts)) return false;
  // /dev/pts/5 gives the line "tty-index:\t5\n"; the line end keeps it from matching index 50.
  const QString index = QStringLiteral("tty-index:\t") + node.mid(kPts.size()) + QLatin1Char('\n');
  for (const QFileInfo& fd : fds) {
    const QString target = fd.symLinkTarget();
    if (target != QStringLiteral("/dev/ptmx") && target != QStringLiteral("/dev/pts/ptmx")) continue;
    QFile info(QStringLiteral("%1/fdinfo/%2").arg(procDir, fd.fileName()));
    if (info.open(QIODevice::ReadOnly) && QString::fromLatin1(info.read(4096)).contains(index)) return true;
  }
  return false;
}

Holder FromOpenFiles(const QString& node, const QString& procRoot) {
  const QStringList processes = QDir(procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  for (const QString& name : processes) {
    bool ok = false;
    const qint64 pid = name.toLongLong(&ok);
    // Only entries named by a positive number are processes; other directories under procRoot are
    // skipped.
    if (!ok || pid <= 0) continue;
    const QString procDir = QStringLiteral("%1/%2").arg(procRoot, name);
    // Another user's processes cannot be read: they are skipped.
    const QFileInfoList fds = QDir(procDir + QStringLiteral("/fd"))
                                  .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    const bool opened =
        std::any_of(fds.begin(), fds.end(), [&](const QFileInfo& fd) { return fd.symLinkTarget() == node; });
    // The holder of a pseudo-terminal's master is its other end (a simulator, a
    // terminal emulator), not a program competing for what arrives.
    if (opened && !HoldsMasterOf(node, procDir, fds)) return {ProgramOf(procRoot, pid), pid, {}};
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
    case win::ERROR_NOT_SUPPORTED:
      return FailureKind::NotSerialPort;
    case win::ERROR_NOT_READY:
      return FailureKind::NoPortBehind;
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
  failure.settingsError = mapping.settingsError;
  // The holder is looked up only for Busy with a path, since an empty path has no node to search
  // for.
  if (failure.kind == FailureKind::Busy && !mapping.path.isEmpty()) failure.holder = FindHolder(mapping.path);
  return failure;
}

QStringList LockDirectories() {
  QStringList directories;
  for (const std::string& directory : win::detail::LockDirectories())
    directories.append(QString::fromStdString(directory));
  return directories;
}

Holder FindHolder(const QString& devicePath, const QString& procRoot, const QStringList& lockDirectories) {
  const QString node = NodeOf(devicePath);
  Holder locked = FromLockFiles(node, procRoot, lockDirectories);
  // A lock-file result is returned even when some process also has the node open.
  if (!locked.program.isEmpty() || !locked.lockFile.isEmpty()) return locked;
  return FromOpenFiles(node, procRoot);
}

}  // namespace serialports
