/*
 * Decides where COM n leads by a fixed precedence. A path the platform layer takes from the
 * environment comes first, then the stored choice. Next, when the choices cannot be read, comes an
 * empty path carrying the read error. Last is the platform's default device. ApplyChoices pushes
 * the stored choices down into that platform layer.
 */
#include "serialports/PortMapping.h"

#include <QFileInfo>

#include <map>
#include <string>

#include "platform/oscalls/DeviceNames.h"

namespace serialports {

bool DevicePresent(const QString& path) { return !path.isEmpty() && QFileInfo::exists(path); }

PortMapping MapPort(int comNumber, const PortChoices& choices) {
  using win::detail::ComDeviceSource;
  PortMapping mapping;
  mapping.comNumber = comNumber;
  mapping.stored = choices.Stored(comNumber);
  const win::detail::ComDevice device = win::detail::ResolveComDevice(comNumber);
  if (device.source == ComDeviceSource::Environment) {
    mapping.origin = Origin::Environment;
    mapping.path = QString::fromStdString(device.path.value_or(std::string()));
  } else if (!mapping.stored.isEmpty()) {
    mapping.origin = Origin::Stored;
    mapping.path = mapping.stored;
  } else if (const QString error = choices.ReadError(); !error.isEmpty()) {
    mapping.origin = Origin::Stored;
    mapping.settingsError = error;
  } else {
    mapping.origin = Origin::Default;
    mapping.path = QString::fromStdString(win::detail::DefaultComDevicePath(comNumber));
  }
  // An empty path counts as not present.
  mapping.present = DevicePresent(mapping.path);
  return mapping;
}

void ApplyChoices(const PortChoices& choices) {
  std::map<int, std::string> paths;
  for (const int number : choices.StoredNumbers()) paths[number] = choices.Stored(number).toStdString();
  // Handed over as one map, so the platform layer sees the full set of current choices.
  win::detail::AssignComDevices(paths);
  if (choices.ReadError().isEmpty()) return;
  // With unreadable choices, every number the map does not cover is withheld, so it opens nothing
  // rather than its default.
  for (int number = 1; number <= win::detail::kHighestComNumber; ++number)
    if (!paths.contains(number)) win::detail::WithholdComDevice(number);
}

}  // namespace serialports
