#pragma once
// A serial device node and its by-id link in a temporary directory, and the
// device list that names them.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

#include "platform/oscalls/DeviceNames.h"
#include "serialports/DeviceList.h"
#include "serialports/PortChoices.h"

namespace portchoice_test {

class FakeDevices {
 public:
  FakeDevices() {
    QDir().mkpath(Path(QStringLiteral("serial/by-id")));
    QFile(node).open(QIODevice::WriteOnly);
    QFile::link(node, byId);
    QFile(other).open(QIODevice::WriteOnly);
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
  }
  ~FakeDevices() {
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
    win::detail::AssignComDevices({});
  }
  QString Path(const QString& relative) const { return dir.path() + QLatin1Char('/') + relative; }
  serialports::DeviceLister Lister() const {
    return [this] {
      return QList<serialports::DeviceInfo>{
          {node,
           QStringLiteral("USB UART"),
           QStringLiteral("Maker"),
           QStringLiteral("A10K3XYZ"),
           0x0403,
           0x6001,
           {byId}},
          {other, QStringLiteral("CDC Modem"), {}, {}, 0x2341, 0x0043, {}},
      };
    };
  }

  QTemporaryDir dir;
  QString node = Path(QStringLiteral("ttyUSB0"));
  QString byId = Path(QStringLiteral("serial/by-id/usb-Maker_USB_UART_A10K3XYZ-if00-port0"));
  QString other = Path(QStringLiteral("ttyACM0"));
  QString gone = Path(QStringLiteral("serial/by-id/usb-unplugged-if00-port0"));
  serialports::PortChoices choices{Path(QStringLiteral("ports.conf"))};
};

}  // namespace portchoice_test
