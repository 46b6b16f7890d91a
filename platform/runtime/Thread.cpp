// TThread over std::thread, with one process-wide queue of Synchronize
// requests that the main thread serves in WaitFor and CheckSynchronize.

#include "platform/runtime/Thread.h"

#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Static initialisation runs in the thread that goes on to run main().
const std::thread::id mainThreadId = std::this_thread::get_id();

struct Request {
  const std::function<void()>* method;
  std::exception_ptr error;
  bool done = false;
};

// Guards the pending requests, their done flags and every thread's end
// (finished_ is set under the mutex so that WaitFor never misses it).
struct SyncQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Request*> pending;
  std::function<void()> wakeHook;
};

SyncQueue& Queue() {
  static SyncQueue queue;
  return queue;
}

struct StartHook {
  std::mutex mutex;
  std::function<void()> hook;
};

StartHook& StartHooks() {
  static StartHook hook;
  return hook;
}

}  // namespace

TThread::TThread() = default;

TThread::~TThread() { TerminateAndWait(); }

void TThread::Start() {
  std::function<void()> hook;
  {
    StartHook& hooks = StartHooks();
    std::lock_guard lock(hooks.mutex);
    hook = hooks.hook;
  }
  if (hook) hook();
  thread_ = std::thread(&TThread::Run, this);
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  SyncQueue& queue = Queue();
  {
    std::lock_guard lock(queue.mutex);
    finished_.store(true);
  }
  queue.changed.notify_all();
}

void TThread::TerminateAndWait() {
  Terminate();
  WaitFor();
}

void TThread::WaitFor() {
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  if (IsMainThread()) {
    SyncQueue& queue = Queue();
    for (;;) {
      {
        std::unique_lock lock(queue.mutex);
        queue.changed.wait(lock, [&] { return finished_.load() || !queue.pending.empty(); });
        if (queue.pending.empty()) break;
      }
      CheckSynchronize();
    }
  }
  thread_.join();
}

void TThread::Synchronize(const std::function<void()>& method) {
  if (IsMainThread()) {
    method();
    return;
  }
  SyncQueue& queue = Queue();
  Request request{&method, nullptr};
  std::unique_lock lock(queue.mutex);
  queue.pending.push_back(&request);
  // Under the lock, so that no hook runs after SetWakeMainThreadHook replaced it.
  if (queue.wakeHook) queue.wakeHook();
  queue.changed.notify_all();
  queue.changed.wait(lock, [&] { return request.done; });
  lock.unlock();
  if (request.error) std::rethrow_exception(request.error);
}

bool TThread::CheckSynchronize() {
  if (!IsMainThread()) return false;
  SyncQueue& queue = Queue();
  bool ran = false;
  for (;;) {
    Request* request = nullptr;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.pending.empty()) break;
      request = queue.pending.front();
      queue.pending.pop_front();
    }
    std::exception_ptr error;
    try {
      (*request->method)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(queue.mutex);
      request->error = std::move(error);  // the caller alone holds the exception from here on
      request->done = true;               // the requester may free the request from here on
    }
    queue.changed.notify_all();
    ran = true;
  }
  return ran;
}

bool TThread::IsMainThread() { return std::this_thread::get_id() == mainThreadId; }

void TThread::SetWakeMainThreadHook(std::function<void()> hook) {
  SyncQueue& queue = Queue();
  std::lock_guard lock(queue.mutex);
  queue.wakeHook = std::move(hook);
}

void TThread::SetStartHook(std::function<void()> hook) {
  StartHook& hooks = StartHooks();
  std::lock_guard lock(hooks.mutex);
  hooks.hook = std::move(hook);
}
