#pragma once
// Throughput over a pseudo-terminal: a channel under test on the terminal
// side, a peer process on the master side that sends or checks a known byte
// stream, and the CPU time this process spends per MiB meanwhile.
//
// The run is timed, not sized: the sender goes on for the given seconds, then
// the receiver takes everything that was sent. Every byte is checked against
// the stream, so a lost, doubled or changed byte shows as lost or corrupt.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace bench {

// A byte stream with a prime period, so that no ring or queue size lines up
// with it; any `length` up to kPeriod bytes from any offset is contiguous.
class Pattern {
 public:
  static constexpr std::size_t kPeriod = 65521;
  Pattern();
  const char* At(std::size_t offset) const { return bytes_.get() + offset % kPeriod; }
  // Bytes of `data` that differ from the stream at `offset`.
  std::size_t Mismatches(std::size_t offset, const char* data, std::size_t length) const;

 private:
  std::unique_ptr<char[]> bytes_;
};

// Takes one received block.
using TakeBlock = std::function<void(const char* data, std::size_t length)>;
// Says whether to go on.
using KeepGoing = std::function<bool()>;
// How many bytes of the stream may have been handed over by now.
using Allowance = std::function<std::size_t()>;

// How one kind of port moves bytes over the terminal side of a pty.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool Open(const std::string& terminalPath) = 0;
  // Hands every received block to `take`; between blocks, and at least every
  // 100 ms while nothing arrives, returns once `more` says false.
  virtual void Receive(const TakeBlock& take, const KeepGoing& more) = 0;
  // Sends the stream from its start while `more` says true, never more in
  // total than `allowed` says may have been handed over by then; returns the
  // number of bytes handed over, once all of them have left the channel.
  virtual std::size_t Send(const Pattern& pattern, const KeepGoing& more, const Allowance& allowed) = 0;
};

// How much of the stream a sender may hand over next, at most `limit`; when
// nothing is due yet, waits a millisecond (as for a line of that speed) and
// returns 0.
std::size_t NextChunk(std::size_t sent, std::size_t limit, const Allowance& allowed);

using ChannelMakers = std::map<std::string, std::function<std::unique_ptr<Channel>()>>;

// usage: PROGRAM CHANNEL receive|send SECONDS [BYTES_PER_S]
// Reports <channel>_<direction>_{bytes_per_s,cpu_s_per_mib,switches_per_mib,
// lost,corrupt}, and for receiving paused_share: the part of the run spent in
// gaps of 20 ms or more between received blocks;
// with a rate, the peer feeds a receiving channel, or a sending channel hands
// over the stream, at that rate only, and the keys read
// <channel>_<direction>_at_<rate>_...
int RunThroughput(int argc, char** argv, const ChannelMakers& channels);

}  // namespace bench
