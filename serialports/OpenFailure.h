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
  AccessDenied,  // the user may not open the device
  Busy,          // another program holds it
  Missing,       // no such device (unplugged, renamed, not a serial port)
  Other,
};

FailureKind KindOfError(std::uint32_t systemCode);

struct Holder {
  QString program;  // empty when not found
  qint64 pid = 0;
};

struct OpenFailure {
  int comNumber = 0;
  QString devicePath;  // empty when COMPORT_COM<n> is set but empty
  Origin origin = Origin::Default;
  FailureKind kind = FailureKind::Other;
  Holder holder;  // for Busy, where it could be found
  std::uint32_t systemCode = 0;
};

// code: what the component's LastOpenError() reported for COM n.
OpenFailure DescribeOpenFailure(int comNumber, std::uint32_t code, const PortChoices& choices);
// The same for the device that was opened: where COM n led at the open.
OpenFailure DescribeOpenFailure(const PortMapping& opened, std::uint32_t code);

// The program that holds the device: the process named in a UUCP lock file
// (LCK..<node name> in one of lockDirectories) when it still runs, else a
// process with the device among its open files under procRoot.
Holder FindHolder(const QString& devicePath, const QString& procRoot = QStringLiteral("/proc"),
                  const QStringList& lockDirectories = {QStringLiteral("/run/lock"),
                                                        QStringLiteral("/var/lock")});

}  // namespace serialports
