#pragma once
// serialports: the serial devices behind COM1, COM2, ... as the user meets
// them. Shared by Kestrane, Doravel and the command-line tool; QtCore and
// Qt's serial port module only (no widgets). Include this header for all of it.
//
// API summary
// -----------
// Stored choices (PortChoices.h)
//   PortChoices choices;                  // the shared file, ~/.config/flowbus/ports.conf
//   PortChoices choices(path);            // another file (tests)
//   choices.Stored(1) -> QString          // the device chosen for COM1, empty if none
//   choices.Store(1, path[, &why]) -> bool // write at once (empty path: forget the choice);
//                                         // false when it could not be written: the
//                                         // choice then holds for this process only
//   choices.StoredNumbers() -> QList<int> // the COM numbers with a stored choice
//   choices.ReadError() -> QString        // why the file cannot be read; empty if it can
//
// Where COM n leads (PortMapping.h)
//   MapPort(n, choices) -> PortMapping    // {comNumber, path, origin, present, stored,
//                                         //  settingsError}
//     origin: Origin::Environment (COMPORT_COM<n> set; overrides the stored choice,
//             which is still reported in .stored), Origin::Stored, Origin::Default
//             (/dev/ttyS<n-1>). path is empty when COMPORT_COM<n> is set but empty, or
//             when the choices cannot be read (settingsError says why).
//     present: the path leads to an existing file.
//   ApplyChoices(choices)                 // hands every stored choice to the platform
//                                         // layer, so that opening "\\.\COMn" opens it
//                                         // (nothing, when the choices cannot be read);
//                                         // call at start and after every Store.
//
// Devices present (DeviceList.h)
//   ListSystemDevices() -> QList<DeviceInfo>      // Qt's serial port list plus the
//                                                 // links of /dev/serial/by-id/
//   DeviceLister: std::function<QList<DeviceInfo>()>, to inject a fake list in tests.
//   DeviceInfo {path, description, manufacturer, serialNumber, vendorId, productId,
//               byIdPaths}; .StablePath() (first by-id link, else path),
//               .Label() ("FT232R USB UART (A10K3XYZ)", else the path).
//   NodeOf(path) -> QString                         // the node a path leads to
//   FindDevice(path, devices) -> const DeviceInfo*  // the device a path leads to
//   StableName(path, devices) -> QString            // the by-id name to store for path
//
// Why a port did not open (OpenFailure.h, FailureTexts.h)
//   DescribeOpenFailure(n, code, choices) -> OpenFailure
//   DescribeOpenFailure(mapping, code) -> OpenFailure  // for where COM n led when it was opened
//     code: the component's LastOpenError() (BusLink::OpenError()).
//     OpenFailure {comNumber, devicePath, origin, kind, holder, systemCode, settingsError};
//     kind: FailureKind::AccessDenied (ERROR_ACCESS_DENIED), Busy
//           (ERROR_SHARING_VIOLATION), Missing (ERROR_FILE_NOT_FOUND), NotSerialPort
//           (ERROR_NOT_SUPPORTED: a file, FIFO, directory), NoPortBehind
//           (ERROR_NOT_READY: a node without a UART), Other.
//     holder: for Busy, Holder {program, pid, lockFile}: the process named on the first
//             line of a lock file LCK..<name> (COMPORT_LOCK_DIR, /run/lock, /var/lock) or
//             with the device among its open files under /proc; or the lock file itself
//             when it is no regular file or cannot be read; all empty if unknown.
//   FindHolder(devicePath[, procRoot, lockDirectories]) -> Holder
//   LockDirectories() -> QStringList
//   RussianText(failure), EnglishText(failure) -> QString
//     One sentence or two in plain words: COM n, the device path, the cause and its
//     fix where one is known (the group dialout; the holder; an unplugged adapter;
//     choosing another device).

#include "serialports/DeviceList.h"
#include "serialports/FailureTexts.h"
#include "serialports/OpenFailure.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"
