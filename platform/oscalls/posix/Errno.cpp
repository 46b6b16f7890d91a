#include "platform/oscalls/posix/Errno.h"

#include <cerrno>

#include "platform/oscalls/SerialDevice.h"

namespace win::posix {

bool IsGoneErrno(int error) { return error == EIO || error == ENODEV || error == ENXIO; }

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EBUSY:
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;  // held by another opener
    case ENOTTY:
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EIO:
      // EIO becomes the device-gone code rather than a general failure.
      return detail::kDeviceGoneError;
    default:
      return ERROR_GEN_FAILURE;
  }
}

}  // namespace win::posix
