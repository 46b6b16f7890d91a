#pragma once
// A TCommPort on COM7 backed by the fake serial device, with helpers to wait
// for the port's threads. The test body runs in the main thread, which is the
// port's GUI thread: Pump() serves the notification threads' hand-offs.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commport/CommPort.h"
#include "platform/oscalls/Sync.h"
#include "platform/runtime/Thread.h"
#include "testing/ApplicationRecorder.h"
#include "testing/FakeSerial.h"

namespace commport_test {

using win::fake::Call;
using win::fake::CallRecord;

inline constexpr int kCom = 7;

enum class HandOffs { Serve, Hold };

// Waits until `done` holds, running the notification threads' hand-offs
// meanwhile unless told to hold them; false after 10 s. The limit only keeps a
// broken build from hanging: no test relies on timing.
inline bool WaitUntil(const std::function<bool()>& done, HandOffs handOffs = HandOffs::Serve) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    if (handOffs == HandOffs::Serve) TThread::CheckSynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The port's threads that wait on its own events: the read and write threads
// and the two notifiers (the status thread waits in the device instead).
inline constexpr int kEventWaiters = 4;

// Waits until `waiters` threads wait on events that are not set, serving
// hand-offs meanwhile: whatever the last step woke has been handled and gone
// back to its wait. The way to know that something did not happen.
inline bool WaitUntilAtRest(int waiters = kEventWaiters) {
  return WaitUntil([waiters] { return win::detail::ParkedWaits() == waiters; });
}

// Serves hand-offs for a while: lets pending notifications run.
inline void Pump(std::chrono::milliseconds howLong) {
  const auto end = std::chrono::steady_clock::now() + howLong;
  while (std::chrono::steady_clock::now() < end) {
    TThread::CheckSynchronize();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

inline std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
inline std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override { port.SetComNumber(kCom); }

  // Handlers may refer to the test body's locals, which are gone by now.
  void TearDown() override {
    port.OnCTSSignal = port.OnDCDSignal = port.OnDSRSignal = port.OnRxDSignal = nullptr;
    port.OnRxEventSignal = port.OnTxDSignal = port.OnRingSignal = port.OnBreakSignal = nullptr;
    port.OnErrorSignal = port.OnOpen = nullptr;
    port.OnDataReceived = nullptr;
    port.OnClose = nullptr;
    device->SetTransmitHook(nullptr);
    device->SetCallHook(nullptr);
    port.SetOpen(false);
  }

  // Opens the port and waits until the status thread has latched the modem
  // inputs once and waits for line events.
  void OpenAndSettle() {
    const std::size_t waits = device->CountCalls(Call::WaitCommEvent);
    port.SetOpen(true);
    ASSERT_TRUE(port.Open());
    ASSERT_TRUE(WaitUntil([&] { return device->CountCalls(Call::WaitCommEvent) > waits; }));
  }

  // The records of one kind of call, with their arguments.
  std::vector<win::DWORD> ArgsOf(Call call) const {
    std::vector<win::DWORD> args;
    for (const CallRecord& record : device->Calls()) {
      if (record.call == call) args.push_back(record.arg);
    }
    return args;
  }

  // Takes bytes out of the input ring until `count` have arrived.
  std::string Collect(std::size_t count) {
    std::string got;
    WaitUntil([&] {
      char buffer[256];
      const unsigned long n = port.GetBlock(buffer, sizeof buffer);
      got.append(buffer, n);
      return got.size() >= count;
    });
    return got;
  }

  bool TransmittedIs(const std::string& text) const {
    return WaitUntil([&] { return Text(device->Transmitted()) == text; });
  }

  fw::fake::ApplicationRecorder shown;
  std::shared_ptr<win::fake::FakeSerialDevice> device = win::fake::FakeSerialDevice::Install(kCom);
  TCommPort port{nullptr};
};

}  // namespace commport_test
