#pragma once
// The serial devices present, as Qt's serial port module and the links of
// /dev/serial/by-id/ describe them.

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace serialports {

struct DeviceInfo {
  QString path;  // the device node, e.g. /dev/ttyUSB0
  QString description;
  QString manufacturer;
  QString serialNumber;
  std::optional<quint16> vendorId;
  std::optional<quint16> productId;
  QStringList byIdPaths;  // the /dev/serial/by-id/ links that lead to it

  // The name that finds the device again after a replug: its first by-id
  // link, else its node.
  QString StablePath() const;
  // What a user recognises it by: "description (serial number)", the
  // description alone, else the node.
  QString Label() const;
};

using DeviceLister = std::function<QList<DeviceInfo>()>;

// The devices of the system, sorted by node; the by-id links are read from
// byIdDirectory.
QList<DeviceInfo> ListSystemDevices(const QString& byIdDirectory = QStringLiteral("/dev/serial/by-id"));

// The node a path leads to, links followed; the path itself when it leads nowhere.
QString NodeOf(const QString& path);

// The device that a path leads to: its node, one of its by-id links, or any
// other link to the same node; null when none does.
const DeviceInfo* FindDevice(const QString& path, const QList<DeviceInfo>& devices);

// The name to store for a path the user chose: the stable name of the device
// it leads to, else the path itself.
QString StableName(const QString& path, const QList<DeviceInfo>& devices);

}  // namespace serialports
