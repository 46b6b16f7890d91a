#pragma once
// Why COM n did not open, told by the component's error code and what the
// system shows about the device and whoever holds it.

#include <QString>
#include <QStringList>

#include <cstdint>

#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"

namespace serialports {

enum class FailureKind {
  AccessDenied,   // the user may not open the device
  Busy,           // another program holds it
  Missing,        // no such device (unplugged, renamed)
  NotSerialPort,  // the path leads to something else: a file, a FIFO, a directory, /dev/null
  NoPortBehind,   // a serial device node with no port behind it (a PC's ttyS0 without a UART)
  Other,
};

FailureKind KindOfError(std::uint32_t systemCode);

struct Holder {
  QString program;  // empty when not found
  qint64 pid = 0;
  // A lock file that holds the port by itself (not a regular file, or one
  // this user cannot read); empty when none does.
  QString lockFile;
};

struct OpenFailure {
  int comNumber = 0;
  QString devicePath;  // empty when COMPORT_COM<n> is set but empty
  Origin origin = Origin::Default;
  FailureKind kind = FailureKind::Other;
  Holder holder;  // for Busy, where it could be found
  std::uint32_t systemCode = 0;
  QString settingsError;  // the stored choices could not be read: no device was chosen
};

// code: what the component's LastOpenError() reported for COM n.
OpenFailure DescribeOpenFailure(int comNumber, std::uint32_t code, const PortChoices& choices);
// The same for the device that was opened: where COM n led at the open.
OpenFailure DescribeOpenFailure(const PortMapping& opened, std::uint32_t code);

// The directories where serial lock files are looked for: $COMPORT_LOCK_DIR
// when set, then the system's.
QStringList LockDirectories();

// Who holds the device: the process named on the first line of a serial
// lock file (LCK..<node name> in one of lockDirectories) when it still runs,
// or that lock file itself when it is no regular file or cannot be read (it
// refuses every claim); else a process with the device among its open files
// under procRoot.
// Nothing is opened that could block.
Holder FindHolder(const QString& devicePath, const QString& procRoot = QStringLiteral("/proc"),
                  const QStringList& lockDirectories = LockDirectories());

}  // namespace serialports
