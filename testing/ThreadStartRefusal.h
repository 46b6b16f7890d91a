#pragma once
// Makes the n-th thread start from now on fail as the system's refusal to
// create a thread would (std::system_error, EAGAIN), for as long as it lives.

#include <atomic>
#include <cerrno>
#include <system_error>

#include "platform/runtime/Thread.h"

namespace fw::fake {

class ThreadStartRefusal {
 public:
  explicit ThreadStartRefusal(int refusedStart) {
    TThread::SetStartHook([this, refusedStart] {
      if (++starts_ == refusedStart) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
    });
  }
  ~ThreadStartRefusal() { TThread::SetStartHook(nullptr); }
  ThreadStartRefusal(const ThreadStartRefusal&) = delete;
  ThreadStartRefusal& operator=(const ThreadStartRefusal&) = delete;

 private:
  std::atomic<int> starts_{0};
};

}  // namespace fw::fake
