/*
 * Tests TThread through BodyThread, which runs a given lambda as its Execute: starting, Terminate
 * with WaitFor, the destructor's own terminate-and-wait, keeping the exception that ended Execute,
 * and Synchronize running code in the main thread. Synchronize works either while the main thread
 * sits in WaitFor, or through the wake hook followed by CheckSynchronize in an event loop. Every
 * test body runs in the main thread, as the IsMainThread checks assume.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/oscalls/Sync.h"
#include "platform/runtime/Thread.h"
#include "tests/support/Deadline.h"

namespace {

// Runs `body` once as its Execute.
class BodyThread : public TThread {
 public:
  // Start comes in the constructor body, after body_ is initialized, so Execute never calls an
  // empty function.
  explicit BodyThread(std::function<void(BodyThread&)> body) : body_(std::move(body)) { Start(); }
  // Stopping and joining here keeps the thread from running body_ after body_ is destroyed.
  ~BodyThread() override { TerminateAndWait(); }
  using TThread::Synchronize;

 protected:
  void Execute() override { body_(*this); }

 private:
  std::function<void(BodyThread&)> body_;
};

}  // namespace

TEST(Thread, RunsExecuteUntilTerminatedAndWaitForEndsIt) {
  std::atomic<int> passes{0};
  const win::HANDLE started = win::CreateEventA(win::TRUE, win::FALSE);
  BodyThread thread([&](BodyThread& self) {
    while (!self.Terminated()) {
      ++passes;
      win::SetEvent(started);
      win::Sleep(1);
    }
  });
  // Waiting for the first pass makes the Finished check below look at a thread that is surely
  // running.
  ASSERT_EQ(win::WaitForSingleObject(started, win::INFINITE), win::WAIT_OBJECT_0);
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
  EXPECT_GT(passes.load(), 0);
  EXPECT_EQ(thread.FatalException(), nullptr);
  win::CloseHandle(started);
}

TEST(Thread, DestructorTerminatesAndWaits) {
  std::atomic<bool> ended{false};
  {
    BodyThread thread([&](BodyThread& self) {
      while (!self.Terminated()) win::Sleep(1);
      ended = true;
    });
  }
  // ended is set only after the loop sees Terminated, so true proves the destructor terminated the
  // thread and waited for it.
  EXPECT_TRUE(ended.load());
}

TEST(Thread, ExceptionEndingExecuteIsKept) {
  BodyThread thread([](BodyThread&) { throw std::runtime_error("broken"); });
  thread.WaitFor();
  ASSERT_NE(thread.FatalException(), nullptr);
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

TEST(Thread, SynchronizeRunsInTheMainThreadWhileItWaits) {
  ASSERT_TRUE(TThread::IsMainThread());
  bool ranInMain = false;
  BodyThread thread(
      [&](BodyThread& self) { self.Synchronize([&] { ranInMain = TThread::IsMainThread(); }); });
  // WaitFor in the main thread must serve the pending Synchronize call, or the worker, blocked in
  // it, would never end.
  thread.WaitFor();
  EXPECT_TRUE(ranInMain);
}

TEST(Thread, SynchronizeFromTwoThreadsWhileMainWaitsNeverDeadlocks) {
  long total = 0;  // touched only in the main thread
  auto body = [&](BodyThread& self) {
    // 500 calls from each of the two threads, so 1000 when every call ran exactly once.
    for (int i = 0; i < 500; ++i) self.Synchronize([&] { ++total; });
  };
  BodyThread first(body);
  BodyThread second(body);
  {
    // The deadline turns a deadlock between the two synchronizing threads and the waiting main
    // thread into a failure instead of a hang.
    const test_support::Deadline deadline("the waits for two threads that synchronize",
                                          std::chrono::seconds(60));
    first.WaitFor();
    second.WaitFor();
  }
  EXPECT_EQ(total, 1000);
}

TEST(Thread, ExceptionOfASynchronizedMethodReachesTheCaller) {
  std::string caught;
  BodyThread thread([&](BodyThread& self) {
    try {
      self.Synchronize([] { throw std::runtime_error("from the handler"); });
    } catch (const std::runtime_error& error) {
      caught = error.what();
    }
  });
  thread.WaitFor();
  EXPECT_EQ(caught, "from the handler");
}

TEST(Thread, WakeHookLetsAnEventLoopServeRequests) {
  const win::HANDLE wake = win::CreateEventA(win::FALSE, win::FALSE);
  // The hook sets the event so the loop below wakes when a request is queued; the 1000 ms bound
  // still lets it serve one if a wake is missed.
  TThread::SetWakeMainThreadHook([wake] { win::SetEvent(wake); });
  int served = 0;
  BodyThread thread([&](BodyThread& self) { self.Synchronize([&] { ++served; }); });
  // A tiny event loop: sleep until woken, then serve.
  while (served == 0) {
    win::WaitForSingleObject(wake, 1000);
    TThread::CheckSynchronize();
  }
  thread.WaitFor();
  // Clearing the hook before closing wake keeps later Synchronize calls from signalling a closed
  // handle.
  TThread::SetWakeMainThreadHook(nullptr);
  EXPECT_EQ(served, 1);
  win::CloseHandle(wake);
}

TEST(Thread, CheckSynchronizeDoesNothingOutsideTheMainThread) {
  bool result = true;
  // Off the main thread CheckSynchronize returns false and IsMainThread is false, so result ends
  // false.
  BodyThread thread([&](BodyThread&) { result = TThread::CheckSynchronize() || TThread::IsMainThread(); });
  thread.WaitFor();
  EXPECT_FALSE(result);
}
