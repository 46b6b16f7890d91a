// The broker client's wait: whatever it waits for ends it, however long the
// wait was meant to be; a Wake that comes first ends the next wait.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "flowbus/os/SocketWait.h"
#include "tests/support/Deadline.h"

namespace flowbus {
namespace {

constexpr auto kLong = std::chrono::hours(1);

TEST(SocketWaitTest, EachCauseEndsAnHourLongWait) {
  struct Case {
    std::string what;
    bool write;                                          // waits for room to write too
    std::function<void(os::SocketWait&, int peer)> act;  // before the wait; may start a thread
  };
  std::thread late;
  const Case cases[] = {
      {"a wake before the wait", false, [](os::SocketWait& wait, int) { wait.Wake(); }},
      {"a wake during the wait", false,
       [&late](os::SocketWait& wait, int) {
         late = std::thread([&wait] {
           std::this_thread::sleep_for(std::chrono::milliseconds(50));
           wait.Wake();
         });
       }},
      {"bytes to read", false, [](os::SocketWait&, int peer) { ASSERT_EQ(::write(peer, "x", 1), 1); }},
      {"room to write", true, [](os::SocketWait&, int) {}},
  };
  for (const Case& c : cases) {
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    os::SocketWait wait;
    ASSERT_TRUE(wait.Wakeable());
    c.act(wait, pair[1]);
    {
      test_support::Deadline deadline("a wait ended by " + c.what, std::chrono::seconds(20));
      wait.Wait(pair[0], c.write, kLong);
    }
    if (late.joinable()) late.join();
    ::close(pair[0]);
    ::close(pair[1]);
  }
}

TEST(SocketWaitTest, AWaitWithoutASocketEndsByAWake) {
  os::SocketWait wait;
  std::thread waker([&wait] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wait.Wake();
  });
  {
    test_support::Deadline deadline("a wait for no socket", std::chrono::seconds(20));
    wait.Wait(-1, false, kLong);
  }
  waker.join();
}

}  // namespace
}  // namespace flowbus
