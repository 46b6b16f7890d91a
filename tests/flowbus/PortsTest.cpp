// `flowbus ports` over a given mapping and device list.

#include <gmock/gmock.h>

#include <sstream>

#include "flowbus/Ports.h"

namespace flowbus {
namespace {

using ::testing::HasSubstr;

// Feeds the same two mappings and one adapter to each format, so every output can be checked
// against the same data.
TEST(PortsTest, MappingsAndDevicesInEachFormat) {
  serialports::PortMapping com1{1, "/dev/serial/by-id/usb-FTDI_A10K3XYZ", serialports::Origin::Stored, true,
                                "/dev/serial/by-id/usb-FTDI_A10K3XYZ"};
  // COM2's device comes from the environment, is absent and differs from the stored choice, so the
  // table marks it missing and names COMPORT_COM2 as overriding /dev/ttyUSB1.
  serialports::PortMapping com2{2, "/tmp/com2", serialports::Origin::Environment, false, "/dev/ttyUSB1"};
  serialports::DeviceInfo adapter;
  adapter.path = "/dev/ttyUSB0";
  adapter.description = "FT232R USB UART";
  adapter.manufacturer = "FTDI";
  adapter.serialNumber = "A10K3XYZ";
  adapter.byIdPaths = {"/dev/serial/by-id/usb-FTDI_A10K3XYZ"};

  std::ostringstream table, json, csv;
  WritePorts(table, Format::kTable, {com1, com2}, {adapter});
  WritePorts(json, Format::kJson, {com1, com2}, {adapter});
  WritePorts(csv, Format::kCsv, {com1, com2}, {adapter});
  // The table lists the mappings, then a blank line, then each device with its by-id paths
  // indented four spaces beneath it.
  EXPECT_EQ(table.str(),
            "COM1  /dev/serial/by-id/usb-FTDI_A10K3XYZ  (stored)\n"
            "COM2  /tmp/com2  (environment, missing)  stored choice /dev/ttyUSB1 overridden by COMPORT_COM2\n"
            "\n"
            "/dev/ttyUSB0  FT232R USB UART (A10K3XYZ)  FTDI\n"
            "    /dev/serial/by-id/usb-FTDI_A10K3XYZ\n");
  EXPECT_THAT(json.str(), HasSubstr("{\"port\":\"COM2\",\"device\":\"/tmp/com2\",\"origin\":\"environment\","
                                    "\"present\":false,\"stored\":\"/dev/ttyUSB1\"}\n"));
  EXPECT_THAT(
      json.str(),
      HasSubstr(
          "{\"device\":\"/dev/ttyUSB0\",\"by_id\":[\"/dev/serial/by-id/usb-FTDI_A10K3XYZ\"],"
          "\"description\":\"FT232R USB UART\",\"manufacturer\":\"FTDI\",\"serial_number\":\"A10K3XYZ\"}\n"));
  // Mapping rows leave by_id, description, manufacturer and serial_number empty; the device row
  // leaves name and origin empty and reports present as true.
  EXPECT_EQ(csv.str(),
            "name,device,by_id,description,manufacturer,serial_number,origin,present\n"
            "COM1,/dev/serial/by-id/usb-FTDI_A10K3XYZ,,,,,stored,true\n"
            "COM2,/tmp/com2,,,,,environment,false\n"
            ",/dev/ttyUSB0,/dev/serial/by-id/usb-FTDI_A10K3XYZ,FT232R USB UART,FTDI,A10K3XYZ,,true\n");
}

// Choices that could not be read leave COM n with no device, and the table says why.
TEST(PortsTest, AMappingWithUnreadableChoicesSaysWhy) {
  // Empty device and stored choice, with the settings error set, stand for choices that could not
  // be read.
  serialports::PortMapping com1{1, QString(), serialports::Origin::Stored, false, QString()};
  com1.settingsError = "/home/u/.config/flowbus/ports.conf: Permission denied";
  std::ostringstream table;
  WritePorts(table, Format::kTable, {com1}, {});
  // The table shows "(none)" for the device and puts the settings error in parentheses after the
  // reason.
  EXPECT_THAT(table.str(),
              HasSubstr("COM1  (none)  (stored, missing)  opens nothing: the chosen devices could not "
                        "be read (/home/u/.config/flowbus/ports.conf: Permission denied)\n"));
}

}  // namespace
}  // namespace flowbus
