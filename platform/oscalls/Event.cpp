// Events: a flag with a condition variable. An auto-reset event is consumed
// by the one wait that it wakes.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/oscalls/HandleTable.h"
#include "platform/oscalls/Sync.h"

namespace win {
namespace {

std::atomic<int> parkedWaits{0};

class EventObject : public detail::KernelObject {
 public:
  EventObject(bool manualReset, bool signalled) : manualReset_(manualReset), signalled_(signalled) {}

  void Set() {
    {
      std::lock_guard lock(mutex_);
      if (!signalled_) {  // its waiters are about to wake: no longer parked
        parkedWaits.fetch_sub(waiters_);
        ++sets_;
      }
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
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!signalled_) {
      if (milliseconds != INFINITE && std::chrono::steady_clock::now() >= deadline) return WAIT_TIMEOUT;
      Park(lock, milliseconds == INFINITE ? nullptr : &deadline);
    }
    if (!manualReset_) signalled_ = false;
    return WAIT_OBJECT_0;
  }

 private:
  // One wait on the unset event, counted as parked until a set or its own wake.
  void Park(std::unique_lock<std::mutex>& lock, const std::chrono::steady_clock::time_point* deadline) {
    const std::uint64_t setsBefore = sets_;
    ++waiters_;
    parkedWaits.fetch_add(1);
    if (deadline == nullptr) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, *deadline);
    }
    --waiters_;
    if (sets_ == setsBefore) parkedWaits.fetch_sub(1);  // woke by time or spuriously
  }

  const bool manualReset_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_;
  int waiters_ = 0;
  std::uint64_t sets_ = 0;  // sets of the unset event, to tell a waiter who uncounted it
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

namespace detail {
int ParkedWaits() { return parkedWaits.load(); }
}  // namespace detail

}  // namespace win
