#pragma once
// The process-wide table behind HANDLE values. Every handle names one kernel
// object (an event or an open device). Lookups hand out shared ownership, so
// an object stays alive while a call on it is still running in another thread
// after CloseHandle has removed it from the table. Handle values are never
// reused, so a stale handle fails cleanly instead of reaching a new object.

#include <cstddef>
#include <memory>

#include "platform/oscalls/Types.h"

namespace win::detail {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called once by CloseHandle after the handle has left the table.
  virtual void OnClose() {}
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);
// How many handles are open: for tests that look for a leak.
std::size_t OpenHandleCount();

template <class T>
std::shared_ptr<T> Lookup(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace win::detail
