/*
 * Runs one timed throughput measurement of a Channel over a pseudo-terminal and reports its
 * figures. RunThroughput opens the Pty and forks a peer before it creates the channel.
 * MeasureReceive or MeasureSend then releases the peer with a go byte and drives the channel
 * through timing closures. The peer either feeds the Pattern stream or reads and checks it, and it
 * returns a PeerResult on the result pipe, which FinishPeer collects before it reaps the child.
 */
#include "bench/Throughput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "bench/Child.h"
#include "bench/Pty.h"

namespace bench {
namespace {

constexpr std::size_t kBlock = 4096;
// After this long with no byte, both receiving loops stop waiting for the rest.
constexpr double kStallSeconds = 5;
// A gap between received blocks this long counts as a pause: longer than any
// hand-off between threads, short enough to catch a wait for a timer.
constexpr double kPauseSeconds = 0.02;

struct PeerResult {
  std::size_t bytes = 0;
  std::size_t corrupt = 0;
};

// Loops over short reads; end of file or an error returns false with the buffer partly filled.
bool ReadAll(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Peer of a receiving channel: writes the stream until told to stop, then
// reports how much it wrote. With a rate, it writes what is due by then in
// blocks of whatever size has come due, as a line of that speed delivers it.
void FeedStream(int master, const Pattern& pattern, int control, int result, double bytesPerSecond) {
  // A blocking write could wait for room while the receiver waits for our report.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  PeerResult written;
  const double start = Now();
  for (;;) {
    std::size_t due = kBlock;
    int waitMs = -1;
    if (bytesPerSecond > 0) {
      // Bytes due at this rate, less those already written, capped at a block: at 11520 B/s after
      // 0.5 s, 5760 due minus 4096 written gives 1664.
      const auto total = static_cast<std::size_t>((Now() - start) * bytesPerSecond);
      due = std::min(kBlock, total - std::min(total, written.bytes));
      // With nothing due, poll sleeps about one byte time and at least 1 ms, which is 10 ms at 100
      // B/s; with bytes due, it only checks.
      waitMs = due == 0 ? std::max(1, static_cast<int>(1000 / bytesPerSecond)) : 0;
    }
    pollfd fds[] = {{master, static_cast<short>(due > 0 ? POLLOUT : 0), 0}, {control, POLLIN, 0}};
    ::poll(fds, 2, waitMs);
    // Any event on the control pipe, whether the stop byte or the pipe closing, ends the feed.
    if (fds[1].revents != 0) break;
    if (due == 0 || !(fds[0].revents & POLLOUT)) continue;
    const std::size_t chunk = std::min(due, Pattern::kPeriod - written.bytes % Pattern::kPeriod);
    // On the nonblocking master a short or refused write advances only by what went out, and the
    // rest is retried in a later round.
    const ssize_t n = ::write(master, pattern.At(written.bytes), chunk);
    if (n > 0) written.bytes += static_cast<std::size_t>(n);
  }
  (void)!::write(result, &written, sizeof written);
}

// Peer of a sending channel: reads and checks the stream until it has the
// total that the control pipe announces, or the line stalls.
void CheckStream(int master, const Pattern& pattern, int control, int result) {
  PeerResult got;
  std::size_t total = 0;
  bool totalKnown = false;
  std::vector<char> buffer(64 * 1024);
  double lastByte = Now();
  // The stall limit applies only once the total is known.
  while (!totalKnown || (got.bytes < total && Now() - lastByte < kStallSeconds)) {
    pollfd fds[] = {{master, POLLIN, 0}, {control, POLLIN, 0}};
    ::poll(fds, 2, 100);
    // The go byte was already consumed in StartPeer, so what follows on the control pipe is the
    // sender's total as a raw size_t.
    if (!totalKnown && fds[1].revents != 0) totalKnown = ReadAll(control, &total, sizeof total);
    if (fds[0].revents & POLLIN) {
      const ssize_t n = ::read(master, buffer.data(), buffer.size());
      if (n <= 0) continue;
      // Bytes are compared at the running offset, so after a lost or doubled byte the following
      // bytes are checked one place off.
      got.corrupt += pattern.Mismatches(got.bytes, buffer.data(), static_cast<std::size_t>(n));
      got.bytes += static_cast<std::size_t>(n);
      lastByte = Now();
    }
  }
  (void)!::write(result, &got, sizeof got);
}

struct Peer {
  pid_t pid = -1;
  int control = -1;  // ours: a go byte, then the stop byte or the total
  int result = -1;   // ours: the peer's PeerResult
};

// Forked before the channel starts any thread, so the child is a plain copy.
Peer StartPeer(const Pty& pty, const Pattern& pattern, bool channelReceives, double bytesPerSecond) {
  // Each side closes the pipe ends it does not use, so that a closed writer reads as end of file
  // on the other side.
  int control[2], result[2];
  if (::pipe(control) != 0 || ::pipe(result) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(control[1]);
    ::close(result[0]);
    char go = 0;
    // The stream starts only on the go byte, so the peer's clock starts with the measurement's.
    if (!ReadAll(control[0], &go, 1)) ::_exit(1);
    if (channelReceives)
      FeedStream(pty.Master(), pattern, control[0], result[1], bytesPerSecond);
    else
      CheckStream(pty.Master(), pattern, control[0], result[1]);
    ::_exit(0);
  }
  ::close(control[0]);
  ::close(result[1]);
  // A failed fork returns pid -1 here, which RunThroughput rejects.
  return {pid, control[1], result[0]};
}

PeerResult FinishPeer(Peer& peer) {
  PeerResult r;
  // A result that cannot be read counts as nothing written or checked.
  if (!ReadAll(peer.result, &r, sizeof r)) r = {};
  ::close(peer.control);
  ::close(peer.result);
  ::waitpid(peer.pid, nullptr, 0);
  return r;
}

struct Outcome {
  double seconds = 0, cpu = 0, switches = 0, paused = 0;
  std::size_t bytes = 0, lost = 0, corrupt = 0;
};

void Go(const Peer& peer) {
  const char go = 1;
  (void)!::write(peer.control, &go, 1);
}

Outcome MeasureReceive(Channel& channel, Peer& peer, const Pattern& pattern, double runSeconds) {
  Outcome o;
  std::size_t total = 0;
  bool stopped = false;
  // The samples are taken before the go byte, so the peer's start falls inside the run.
  const double cpu0 = SelfCpuSeconds(), switches0 = SelfContextSwitches(), t0 = Now();
  Go(peer);
  double lastByte = t0;
  const auto take = [&](const char* data, std::size_t n) {
    o.corrupt += pattern.Mismatches(o.bytes, data, n);
    o.bytes += n;
    const double now = Now();
    // A whole gap of 20 ms or more counts: blocks at 0.00, 0.01 and 0.05 s add 0.04 s.
    if (now - lastByte >= kPauseSeconds) o.paused += now - lastByte;
    lastByte = now;
  };
  const auto more = [&] {
    // On the first check past the run time, the stop byte goes out and FinishPeer blocks until the
    // peer reports how much it wrote; that count becomes the target.
    if (!stopped && Now() - t0 >= runSeconds) {
      const char stop = 1;
      (void)!::write(peer.control, &stop, 1);
      total = FinishPeer(peer).bytes;
      stopped = true;
    }
    return !(stopped && o.bytes >= total) && Now() - lastByte < kStallSeconds;
  };
  channel.Receive(take, more);
  // Time ends at the last received block, so the final wait is not counted.
  o.seconds = lastByte - t0;
  o.cpu = SelfCpuSeconds() - cpu0;
  o.switches = SelfContextSwitches() - switches0;
  if (!stopped) total = FinishPeer(peer).bytes;
  // Receiving more than was written leaves lost at zero.
  o.lost = total > o.bytes ? total - o.bytes : 0;
  return o;
}

Outcome MeasureSend(Channel& channel, Peer& peer, const Pattern& pattern, double runSeconds,
                    double bytesPerSecond) {
  const double cpu0 = SelfCpuSeconds(), switches0 = SelfContextSwitches(), t0 = Now();
  Go(peer);
  const auto allowed = [&]() -> std::size_t {
    if (bytesPerSecond <= 0) return std::numeric_limits<std::size_t>::max();
    // The bytes due since t0: 0.25 s at 11520 B/s allows 2880.
    return static_cast<std::size_t>((Now() - t0) * bytesPerSecond);
  };
  // The total goes to the peer only after Send has returned, and the peer then checks until it
  // reaches that total or stalls.
  const std::size_t total = channel.Send(
      pattern, [&] { return Now() - t0 < runSeconds; }, allowed);
  (void)!::write(peer.control, &total, sizeof total);
  const PeerResult got = FinishPeer(peer);
  Outcome o;
  o.seconds = Now() - t0;
  o.cpu = SelfCpuSeconds() - cpu0;
  o.switches = SelfContextSwitches() - switches0;
  o.bytes = got.bytes;
  o.lost = total > got.bytes ? total - got.bytes : 0;
  o.corrupt = got.corrupt;
  return o;
}

}  // namespace

// Takes the smallest of the limit, the rest of the current period and the unsent allowance: with
// limit 16384, sent 65000 and no rate, the result is 521.
std::size_t NextChunk(std::size_t sent, std::size_t limit, const Allowance& allowed) {
  const std::size_t due = allowed();
  const std::size_t chunk =
      std::min({limit, Pattern::kPeriod - sent % Pattern::kPeriod, due - std::min(due, sent)});
  if (chunk == 0) ::usleep(1000);
  return chunk;
}

// Two periods are stored, so that At can return up to kPeriod contiguous bytes from any offset;
// the second period is a copy of the first.
Pattern::Pattern() : bytes_(new char[2 * kPeriod]) {
  std::uint32_t x = 2463534242u;  // xorshift: no short cycles in the bytes
  for (std::size_t i = 0; i < kPeriod; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes_[i] = static_cast<char>(x >> 24);
  }
  std::memcpy(bytes_.get() + kPeriod, bytes_.get(), kPeriod);
}

std::size_t Pattern::Mismatches(std::size_t offset, const char* data, std::size_t length) const {
  std::size_t bad = 0;
  while (length > 0) {
    // Compares at most one period per step, the span that At keeps contiguous; only pieces that
    // memcmp finds unequal are counted byte by byte.
    const std::size_t n = std::min(length, kPeriod);
    const char* expected = At(offset);
    if (std::memcmp(expected, data, n) != 0)
      for (std::size_t i = 0; i < n; ++i) bad += expected[i] != data[i];
    offset += n;
    data += n;
    length -= n;
  }
  return bad;
}

int RunThroughput(int argc, char** argv, const ChannelMakers& channels) {
  // Usage errors return 2, setup failures return 1, and a run with lost or corrupt bytes returns
  // 3.
  if ((argc != 4 && argc != 5) || channels.count(argv[1]) == 0 ||
      (std::strcmp(argv[2], "receive") != 0 && std::strcmp(argv[2], "send") != 0)) {
    std::fprintf(stderr, "usage: %s CHANNEL receive|send SECONDS [BYTES_PER_S]; channels:", argv[0]);
    for (const auto& [name, make] : channels) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const std::string name = argv[1], direction = argv[2];
  const bool receive = direction == "receive";
  const double seconds = std::atof(argv[3]);
  const double bytesPerSecond = argc == 5 ? std::atof(argv[4]) : 0;
  ::signal(SIGPIPE, SIG_IGN);

  // SIGPIPE was ignored just before this line, so a write to a pipe whose reader has exited
  // returns an error instead of ending the process.
  const Pattern pattern;
  const Pty pty;
  if (!pty.Valid()) {
    std::perror("pseudo-terminal");
    return 1;
  }
  Peer peer = StartPeer(pty, pattern, receive, bytesPerSecond);
  std::unique_ptr<Channel> channel = channels.at(name)();
  if (peer.pid <= 0 || !channel->Open(pty.TerminalPath())) {
    std::fprintf(stderr, "%s: cannot open %s\n", name.c_str(), pty.TerminalPath().c_str());
    return 1;
  }
  const Outcome o = receive ? MeasureReceive(*channel, peer, pattern, seconds)
                            : MeasureSend(*channel, peer, pattern, seconds, bytesPerSecond);
  // With plain, receive and 11520 B/s, the keys read plain_receive_at_11520_bytes_per_s and so on.
  const std::string rate = bytesPerSecond > 0 ? "_at_" + std::to_string(std::lround(bytesPerSecond)) : "";
  const std::string key = name + "_" + direction + rate + "_";
  const double mib = static_cast<double>(o.bytes) / (1024.0 * 1024.0);
  Report(key + "bytes_per_s", static_cast<double>(o.bytes) / o.seconds, "B/s");
  // When no bytes moved, the per-MiB figures print as -1.
  Report(key + "cpu_s_per_mib", mib > 0 ? o.cpu / mib : -1, "s/MiB");
  Report(key + "switches_per_mib", mib > 0 ? o.switches / mib : -1, "1/MiB");
  if (receive) Report(key + "paused_share", o.seconds > 0 ? o.paused / o.seconds : 0, "");
  Report(key + "lost", static_cast<double>(o.lost), "B");
  Report(key + "corrupt", static_cast<double>(o.corrupt), "B");
  return o.lost == 0 && o.corrupt == 0 ? 0 : 3;
}

}  // namespace bench
