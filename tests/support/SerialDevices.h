#pragma once
// Serial devices laid out in a temporary tree, and the device list that names
// them: a USB adapter (node and by-id link) and a modem without either a
// serial number or a link.

#include <QList>
#include <QString>

#include "serialports/DeviceList.h"
#include "tests/support/TempTree.h"

namespace test_support {

struct SerialDevices {
  TempTree tree;
  QString node = tree.Write(QStringLiteral("dev/ttyUSB0"));
  QString byId = tree.Link(QStringLiteral("dev/serial/by-id/usb-Maker_USB_UART_A10K3XYZ-if00-port0"), node);
  QString other = tree.Write(QStringLiteral("dev/ttyACM0"));
  QString gone = tree.Path(QStringLiteral("dev/serial/by-id/usb-unplugged-if00-port0"));  // no such device
  QList<serialports::DeviceInfo> devices = {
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

}  // namespace test_support
