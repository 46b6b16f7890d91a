/*
 * Lists the COM1 and COM2 mappings and the serial devices found, as a table, CSV or JSON lines.
 * ListPorts builds both mappings from one PortChoices, takes the system's device list, and hands
 * them to WritePorts. WritePorts sends the table form to Table. For CSV it writes one header
 * shared by mapping rows and device rows, each row leaving the other kind's columns empty; JSON
 * writes one object per mapping and per device.
 */
#include "flowbus/Ports.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "serialports/SerialPorts.h"

namespace flowbus {

std::string OriginText(serialports::Origin origin) {
  switch (origin) {
    case serialports::Origin::Environment:
      return "environment";
    case serialports::Origin::Stored:
      return "stored";
    case serialports::Origin::Default:
      break;
  }
  // Default, and any value not listed above, reads as "default".
  return "default";
}

namespace {

std::string Csv(const QString& text) {
  std::string s = text.toStdString();
  // Quoted only when a comma, quote or newline is present; inner quotes double, so a"b becomes
  // "a""b".
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

nlohmann::json Strings(const QStringList& list) {
  nlohmann::json array = nlohmann::json::array();
  for (const QString& s : list) array.push_back(s.toStdString());
  return array;
}

void Table(std::ostream& out, const QList<serialports::PortMapping>& mappings,
           const QList<serialports::DeviceInfo>& devices) {
  for (const auto& m : mappings) {
    // A mapping with no path shows "(none)", and one whose device is absent adds ", missing".
    out << "COM" << m.comNumber << "  " << (m.path.isEmpty() ? std::string("(none)") : m.path.toStdString())
        << "  (" << OriginText(m.origin) << (m.present ? "" : ", missing") << ")";
    // Shows which variable overrode a stored choice, so both are visible.
    if (m.origin == serialports::Origin::Environment && !m.stored.isEmpty())
      out << "  stored choice " << m.stored.toStdString() << " overridden by COMPORT_COM" << m.comNumber;
    if (!m.settingsError.isEmpty())
      out << "  opens nothing: the chosen devices could not be read (" << m.settingsError.toStdString()
          << ")";
    out << '\n';
  }
  out << '\n';
  // Says so outright rather than printing nothing when no device is found.
  if (devices.isEmpty()) out << "no serial devices found\n";
  for (const auto& d : devices) {
    out << d.path.toStdString() << "  " << d.Label().toStdString();
    if (!d.manufacturer.isEmpty()) out << "  " << d.manufacturer.toStdString();
    out << '\n';
    // Each by-id link goes on its own indented line under its device.
    for (const QString& link : d.byIdPaths) out << "    " << link.toStdString() << '\n';
  }
}

}  // namespace

void WritePorts(std::ostream& out, Format format, const QList<serialports::PortMapping>& mappings,
                const QList<serialports::DeviceInfo>& devices) {
  // The table form has no header and returns once the table is written.
  if (format == Format::kTable) return Table(out, mappings, devices);
  if (format == Format::kCsv)
    out << "name,device,by_id,description,manufacturer,serial_number,origin,present\n";
  for (const auto& m : mappings) {
    if (format == Format::kJson)
      out << nlohmann::ordered_json{{"port", "COM" + std::to_string(m.comNumber)},
                                    {"device", m.path.toStdString()},
                                    {"origin", OriginText(m.origin)},
                                    {"present", m.present},
                                    {"stored", m.stored.toStdString()}}
                 .dump()
          << '\n';
    else
      out << "COM" << m.comNumber << ',' << Csv(m.path) << ",,,,," << OriginText(m.origin) << ','
          << (m.present ? "true" : "false") << '\n';
  }
  for (const auto& d : devices) {
    if (format == Format::kJson)
      out << nlohmann::ordered_json{{"device", d.path.toStdString()},
                                    {"by_id", Strings(d.byIdPaths)},
                                    {"description", d.description.toStdString()},
                                    {"manufacturer", d.manufacturer.toStdString()},
                                    {"serial_number", d.serialNumber.toStdString()}}
                 .dump()
          << '\n';
    else
      out << ',' << Csv(d.path) << ',' << Csv(d.byIdPaths.join(' ')) << ',' << Csv(d.description) << ','
          << Csv(d.manufacturer) << ',' << Csv(d.serialNumber) << ",,true\n";
  }
}

int ListPorts(std::ostream& out, Format format) {
  const serialports::PortChoices choices;
  WritePorts(out, format, {serialports::MapPort(1, choices), serialports::MapPort(2, choices)},
             serialports::ListSystemDevices());
  // Always returns 0.
  return 0;
}

}  // namespace flowbus
