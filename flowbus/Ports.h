#pragma once
// `flowbus ports`: what COM1 and COM2 stand for, and the serial devices present.

#include <QList>

#include <iosfwd>

#include "flowbus/Output.h"
#include "serialports/DeviceList.h"
#include "serialports/PortMapping.h"

namespace flowbus {

// Where a COM number's device came from: "environment", "stored" or "default".
std::string OriginText(serialports::Origin origin);

// Table: the two mappings, then one line per device. JSON: one object per
// line, {"port",...} for COM1 and COM2, then {"device",...}. CSV: one table,
// name,device,by_id,description,manufacturer,serial_number,origin,present,
// where name is COM1 or COM2 on the mappings' rows and empty on the devices'.
void WritePorts(std::ostream& out, Format format, const QList<serialports::PortMapping>& mappings,
                const QList<serialports::DeviceInfo>& devices);

// The system's mappings and devices.
int ListPorts(std::ostream& out, Format format);

}  // namespace flowbus
