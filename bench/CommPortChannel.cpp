/*
 * Drives a TCommPort on a terminal the way a GUI program would. The constructor installs a wake
 * hook, and RunHandOffs waits on it and then runs the queued hand-offs with
 * TThread::CheckSynchronize, so OnDataReceived runs on this thread. Open sets the ring sizes
 * before opening. Receive and Send loop until more() turns false. Destruction closes the port
 * before removing the hook.
 */
#include "bench/CommPortChannel.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/oscalls/Sync.h"
#include "platform/runtime/Thread.h"

namespace bench {

bool OpenOnTerminal(TCommPort& port, const std::string& path, TBaudRate rate) {
  ::setenv("COMPORT_COM1", path.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs yet
  port.SetComNumber(1);
  port.SetBaudRate(rate);
  port.SetDataBits(8);
  port.SetMonitorEvents({evRxChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing});
  port.SetOpen(true);
  return port.Open();
}

CommPortChannel::CommPortChannel(unsigned fullRingWaitMs, unsigned long ringSize)
    : fullRingWaitMs_(fullRingWaitMs), ringSize_(ringSize) {
  // woken_ is set under the mutex before notifying, so a request that comes before the wait starts
  // is not lost.
  TThread::SetWakeMainThreadHook([this] {
    {
      std::lock_guard lock(mutex_);
      woken_ = true;
    }
    wake_.notify_one();
  });
}

CommPortChannel::~CommPortChannel() {
  port_.SetOpen(false);
  TThread::SetWakeMainThreadHook(nullptr);
}

bool CommPortChannel::Open(const std::string& terminalPath) {
  if (ringSize_ > 0) {
    port_.SetIBuffSize(ringSize_);
    port_.SetOBuffSize(ringSize_);
  }
  return OpenOnTerminal(port_, terminalPath, cbr115200);
}

void CommPortChannel::RunHandOffs(int milliseconds) {
  {
    std::unique_lock lock(mutex_);
    // The predicate skips the wait when a request is already pending; resetting woken_ makes the
    // next call wait for a new one.
    wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return woken_; });
    woken_ = false;
  }
  // Runs even after a timeout, which handles requests that came without a wake.
  TThread::CheckSynchronize();
}

void CommPortChannel::Receive(const TakeBlock& take, const KeepGoing& more) {
  // The buffer is sized to the input ring, so one GetBlock can empty it. The handler keeps calling
  // GetBlock until it returns 0.
  std::vector<char> buffer(port_.InSize());
  port_.OnDataReceived = [&](TObject*, win::DWORD) {
    while (const unsigned long n = port_.GetBlock(buffer.data(), static_cast<unsigned long>(buffer.size())))
      take(buffer.data(), n);
  };
  while (more()) RunHandOffs(100);
  // The handler captures locals by reference, so it must be cleared before they go out of scope.
  port_.OnDataReceived = nullptr;
}

std::size_t CommPortChannel::Send(const Pattern& pattern, const KeepGoing& more, const Allowance& allowed) {
  std::size_t sent = 0;
  while (more()) {
    const std::size_t chunk = NextChunk(sent, port_.OutSize(), allowed);
    // Nothing may be sent yet; hand-offs still run while waiting.
    if (chunk == 0) {
      TThread::CheckSynchronize();
      continue;
    }
    const unsigned long n = port_.PutBlock(pattern.At(sent), static_cast<unsigned long>(chunk));
    sent += n;
    // A short write means the ring was full; the rest is retried from `sent` after the wait.
    if (n < chunk) win::Sleep(fullRingWaitMs_);
    TThread::CheckSynchronize();  // line events queue hand-offs; a program's loop would run them
  }
  // Returns only once the output ring has drained.
  while (port_.GetOutBuffUsed() > 0) {
    win::Sleep(1);
    TThread::CheckSynchronize();
  }
  return sent;
}

}  // namespace bench
