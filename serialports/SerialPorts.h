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
//   choices.Store(1, path)                // write at once (empty path: forget the choice)
//   choices.StoredNumbers() -> QList<int> // the COM numbers with a stored choice
//
// Where COM n leads (PortMapping.h)
//   MapPort(n, choices) -> PortMapping    // {comNumber, path, origin, present, stored}
//     origin: Origin::Environment (COMPORT_COM<n> set; overrides the stored choice,
//             which is still reported in .stored), Origin::Stored, Origin::Default
//             (/dev/ttyS<n-1>). path is empty only when COMPORT_COM<n> is set but empty.
//     present: the path leads to an existing file.
//   ApplyChoices(choices)                 // hands every stored choice to the platform
//                                         // layer, so that opening "\\.\COMn" opens it;
//                                         // call at start and after every Store.
//
// Devices present (DeviceList.h)
//   ListSystemDevices() -> QList<DeviceInfo>      // Qt's serial port list plus the
//                                                 // links of /dev/serial/by-id/
//   DeviceLister: std::function<QList<DeviceInfo>()>, to inject a fake list in tests.
//   DeviceInfo {path, description, manufacturer, serialNumber, vendorId, productId,
//               byIdPaths}; .StablePath() (first by-id link, else path),
//               .Label() ("FT232R USB UART (A10K3XYZ)", else the path).
//   FindDevice(path, devices) -> const DeviceInfo*  // the device a path leads to
//   StableName(path, devices) -> QString            // the by-id name to store for path
//
// Why a port did not open (OpenFailure.h, FailureTexts.h)
//   DescribeOpenFailure(n, code, choices) -> OpenFailure
//   DescribeOpenFailure(mapping, code) -> OpenFailure  // for where COM n led when it was opened
//     code: the component's LastOpenError() (BusLink::OpenError()).
//     OpenFailure {comNumber, devicePath, origin, kind, holderProgram, holderPid, systemCode};
//     kind: FailureKind::AccessDenied (ERROR_ACCESS_DENIED), Busy
//           (ERROR_SHARING_VIOLATION), Missing (ERROR_FILE_NOT_FOUND), Other.
//     holder: for Busy, the program holding the device, found from a UUCP lock file
//             (/run/lock/LCK..<name>) or the open files under /proc; empty if unknown.
//   FindHolder(devicePath[, procRoot, lockDirs]) -> Holder
//   RussianText(failure), EnglishText(failure) -> QString
//     One sentence or two in plain words: COM n, the device path, the cause and its
//     fix where one is known (the group dialout; the holder; an unplugged adapter).

#include "serialports/DeviceList.h"
#include "serialports/FailureTexts.h"
#include "serialports/OpenFailure.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"
