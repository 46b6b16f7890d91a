#pragma once
// A bound for a call that must return, in tests that prove a close or a stop
// cannot hang: when the scope is still open after `limit`, the test fails
// with `what` and the process ends there, instead of waiting for ctest's
// time-out with nothing said.
//
//   { test_support::Deadline deadline("the close", std::chrono::seconds(20)); port.SetOpen(false); }

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace test_support {

class Deadline {
 public:
  Deadline(std::string what, std::chrono::milliseconds limit)
      : what_(std::move(what)), watcher_([this, limit] { Watch(limit); }) {}
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    watcher_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

 private:
  void Watch(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
    std::fprintf(stderr, "FAILED: %s did not return within %lld ms\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(1);
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread watcher_;  // last: starts once the rest exists
};

}  // namespace test_support
