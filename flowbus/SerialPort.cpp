#include "flowbus/SerialPort.h"

#include <algorithm>
#include <cctype>

#include "busproto/BusPort.h"
#include "flowbus/os/System.h"
#include "platform/win/DeviceNames.h"
#include "platform/win/Types.h"

namespace flowbus {
namespace {

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

}  // namespace

SerialPort::SerialPort(const std::string& port) : port_(busproto::MakeBusPort()), link_(*port_) {
  const std::string name = Upper(port);
  if (name == "COM1" || name == "COM2") {
    comNumber_ = name == "COM1" ? 1 : 2;
  } else {
    comNumber_ = 1;  // a path stands in for COM1 in this process only
    os::SetEnvironment("COMPORT_COM1", port);
  }
  path_ = win::detail::ComDevicePath(comNumber_).value_or("");
}

std::string SerialPort::OpenFailure() const {
  const std::string device = path_.empty() ? std::string("no device") : path_;
  // Asked right after the open that failed, on the thread that tried it.
  const win::DWORD error = win::GetLastError();
  switch (error) {
    case win::ERROR_FILE_NOT_FOUND:
      return device + " is missing (adapter unplugged, or its name changed)";
    case win::ERROR_ACCESS_DENIED:
      return device + " is busy (held by another program) or not permitted (join the dialout group)";
    default:
      return device + " could not be opened (error " + std::to_string(error) + ")";
  }
}

}  // namespace flowbus
