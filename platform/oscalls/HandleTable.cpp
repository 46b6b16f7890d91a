/*
 * Keeps one process-wide map from handle value to shared kernel object, guarded by a single mutex.
 * InsertHandle takes values from a counter. LookupHandle returns a copy of the stored shared
 * pointer. RemoveHandle moves the pointer out and erases the entry, and CloseHandle then calls
 * OnClose on the object once the table lock is released.
 */
#include "platform/oscalls/HandleTable.h"

#include <mutex>
#include <unordered_map>

namespace win::detail {
namespace {

struct Table {
  std::mutex mutex;
  std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
  HANDLE next = 0x100;  // 0 and small values stay invalid
};

Table& TheTable() {
  // A function-local static, so the table is built on first use, whatever order other static
  // objects are initialised in.
  static Table table;
  return table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  const HANDLE handle = table.next;
  table.next += 4;
  table.objects.emplace(handle, std::move(object));
  return handle;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  const auto found = table.objects.find(handle);
  return found == table.objects.end() ? nullptr : found->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  const auto found = table.objects.find(handle);
  if (found == table.objects.end()) return nullptr;
  std::shared_ptr<KernelObject> object = std::move(found->second);
  table.objects.erase(found);
  return object;
}

std::size_t OpenHandleCount() {
  Table& table = TheTable();
  std::lock_guard lock(table.mutex);
  return table.objects.size();
}

}  // namespace win::detail

namespace win {

BOOL CloseHandle(HANDLE handle) {
  const std::shared_ptr<detail::KernelObject> object = detail::RemoveHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Runs with the table lock already released, so OnClose may take its own locks or call into the
  // table.
  object->OnClose();
  return TRUE;
}

}  // namespace win
