#pragma once
// TCommPort on the pty with its default rings (2048 bytes in, 4096 out) or
// rings of a given size, used the way a program would: received blocks are taken in the
// OnDataReceived handler, which this thread runs as the GUI thread would;
// blocks to send are queued with PutBlock, and while the output ring is full
// the sender sleeps `fullRingWaitMs` (1: as a program's timer would; 0: only
// yields the processor) and looks again: the component gives no signal for
// free space.

#include <condition_variable>
#include <mutex>

#include "bench/Throughput.h"
#include "commport/CommPort.h"

namespace bench {

class CommPortChannel : public Channel {
 public:
  // A ringSize of 0 keeps the default sizes.
  explicit CommPortChannel(unsigned fullRingWaitMs, unsigned long ringSize = 0);
  ~CommPortChannel() override;
  bool Open(const std::string& terminalPath) override;
  void Receive(const TakeBlock& take, const KeepGoing& more) override;
  std::size_t Send(const Pattern& pattern, const KeepGoing& more, const Allowance& allowed) override;

 private:
  // Waits up to `milliseconds` for a hand-off request, then runs those pending.
  void RunHandOffs(int milliseconds);

  const unsigned fullRingWaitMs_;
  const unsigned long ringSize_;
  TCommPort port_{nullptr};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

// Opens `port` on the terminal at `path` as COM1 with the programs' settings,
// apart from the rate, which a pty ignores.
bool OpenOnTerminal(TCommPort& port, const std::string& path, TBaudRate rate);

}  // namespace bench
