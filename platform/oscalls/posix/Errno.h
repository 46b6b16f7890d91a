#pragma once
// The one place where system error numbers become the stand-in's codes.

#include "platform/oscalls/Types.h"

namespace win::posix {

DWORD ErrorFromErrno(int error);
// The device is no longer there (hung up, unplugged).
bool IsGoneErrno(int error);

}  // namespace win::posix
