/*
 * Opening a terminal device always fails here, reporting the file as not found.
 */
#include "platform/win/DeviceNames.h"

namespace win::detail {

std::shared_ptr<SerialDevice> OpenTerminalDevice(const std::string&) {
  SetLastError(ERROR_FILE_NOT_FOUND);
  return nullptr;
}

}  // namespace win::detail
