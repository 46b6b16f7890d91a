// Events: a flag with a condition variable. An auto-reset event is consumed
// by the one wait that it wakes.

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/oscalls/HandleTable.h"
#include "platform/oscalls/Sync.h"

namespace win {
namespace {

class EventObject : public detail::KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  void Set() {
    {
      std::lock_guard lock(mutex_);
      signalled_ = true;
    }
    changed_.notify_all();
  }

  void Reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
  }

  DWORD Wait(DWORD milliseconds) {
    std::unique_lock lock(mutex_);
    const auto isSignalled = [this] { return signalled_; };
    if (milliseconds == INFINITE) {
      changed_.wait(lock, isSignalled);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), isSignalled)) {
      return WAIT_TIMEOUT;
    }
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

 private:
  const bool manualReset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
};

std::shared_ptr<EventObject> FindEvent(HANDLE handle) {
  std::shared_ptr<EventObject> event = detail::Lookup<EventObject>(handle);
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

}  // namespace

HANDLE CreateEventA(BOOL manualReset, BOOL initialState) {
  return detail::InsertHandle(std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
  const auto object = FindEvent(event);
  if (!object) return FALSE;
  object->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE event) {
  const auto object = FindEvent(event);
  if (!object) return FALSE;
  object->Reset();
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE event, DWORD milliseconds) {
  const auto object = FindEvent(event);
  if (!object) return WAIT_FAILED;
  return object->Wait(milliseconds);
}

}  // namespace win
