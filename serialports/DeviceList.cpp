/*
 * Builds the list of serial devices from Qt's port enumeration, then attaches each link in a by-id
 * directory to the device whose node it resolves to. A link that resolves to no listed device gets
 * a bare entry of its own. NodeOf canonicalises both sides of every comparison, so a link and a
 * node match when they lead to the same file. FindDevice and StableName look paths up in a list
 * built this way. The pointer FindDevice returns points into that list and is valid only while the
 * list stays unchanged.
 */
#include "serialports/DeviceList.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace serialports {

QString NodeOf(const QString& path) {
  // canonicalFilePath is empty when the path does not exist, so a dangling link or an absent node
  // comes back unchanged.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? path : canonical;
}

QString DeviceInfo::StablePath() const { return byIdPaths.isEmpty() ? path : byIdPaths.front(); }

QString DeviceInfo::Label() const {
  if (description.isEmpty()) return path;
  if (serialNumber.isEmpty()) return description;
  return QStringLiteral("%1 (%2)").arg(description, serialNumber);
}

QList<DeviceInfo> ListSystemDevices(const QString& byIdDirectory) {
  QList<DeviceInfo> devices;
  for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
    DeviceInfo device;
    device.path = port.systemLocation();
    device.description = port.description();
    device.manufacturer = port.manufacturer();
    device.serialNumber = port.serialNumber();
    if (port.hasVendorIdentifier()) device.vendorId = port.vendorIdentifier();
    if (port.hasProductIdentifier()) device.productId = port.productIdentifier();
    devices.append(device);
  }
  // Links are read in name order, so each device's byIdPaths ends up sorted and StablePath picks
  // the alphabetically first link.
  const QFileInfoList links =
      QDir(byIdDirectory).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& link : links) {
    const QString node = NodeOf(link.absoluteFilePath());
    auto owner = std::find_if(devices.begin(), devices.end(),
                              [&](const DeviceInfo& device) { return NodeOf(device.path) == node; });
    if (owner == devices.end()) {  // a device Qt does not list: keep it with what the link says
      DeviceInfo device;
      device.path = node;
      devices.append(device);
      owner = devices.end() - 1;
    }
    owner->byIdPaths.append(link.absoluteFilePath());
  }
  std::sort(devices.begin(), devices.end(),
            [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; });
  return devices;
}

const DeviceInfo* FindDevice(const QString& path, const QList<DeviceInfo>& devices) {
  if (path.isEmpty()) return nullptr;
  // Exact matches on the node or a stored link are tried first; resolving the path touches the
  // file system and is only the fallback.
  for (const DeviceInfo& device : devices)
    if (device.path == path || device.byIdPaths.contains(path)) return &device;
  const QString node = NodeOf(path);
  for (const DeviceInfo& device : devices)
    if (NodeOf(device.path) == node) return &device;
  return nullptr;
}

QString StableName(const QString& path, const QList<DeviceInfo>& devices) {
  const DeviceInfo* device = FindDevice(path, devices);
  return device ? device->StablePath() : path;
}

}  // namespace serialports
