#include "flowbus/Ports.h"

#include <ostream>

#include <nlohmann/json.hpp>

#include "platform/win/DeviceNames.h"

namespace flowbus {

// Interim: the COM mapping as the component resolves it; the device list and
// the stored choice come with the shared port settings.
int ListPorts(std::ostream& out, Format format) {
  for (int com = 1; com <= 2; ++com) {
    const std::string path = win::detail::ComDevicePath(com).value_or("");
    if (format == Format::kJson)
      out << nlohmann::ordered_json{{"port", "COM" + std::to_string(com)}, {"device", path}}.dump() << '\n';
    else if (format == Format::kCsv)
      out << (com == 1 ? "port,device\n" : "") << "COM" << com << ',' << path << '\n';
    else
      out << "COM" << com << "  " << path << '\n';
  }
  return 0;
}

}  // namespace flowbus
