#pragma once
// A BusLink for the window's tests: it records what the window did to the
// port, in order, and passes each call on to an inner link (a simulated bus)
// when it has one. Without one, `answer` (when set) makes up the bytes that
// arrive for each request; otherwise nobody answers.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "busproto/BusLink.h"
#include "busproto/Frame.h"

namespace doravel::testing {

class RecordingLink : public busproto::BusLink {
 public:
  RecordingLink() = default;
  explicit RecordingLink(busproto::BusLink& inner) : inner_(&inner) {}

  void FlushInBuffer() override;
  void SetRTS(bool on) override;
  void PutChar(char c) override;
  unsigned long GetBlock(char* destination, unsigned long count) override;
  void SetComNumber(int number) override;
  void SetOpen(bool open) override;
  bool Open() const override;

  // SetOpen(true) leaves the port closed, as when the device is missing or busy.
  bool openFails = false;
  // Without an inner link: the bytes that arrive after `request` was sent.
  std::function<std::vector<std::uint8_t>(const busproto::Frame& request)> answer;

  // Every call, in order: "com 2", "open", "close", "flush", "rts on",
  // "rts off", "put 0D", "get 8".
  const std::vector<std::string>& Trace() const { return trace_; }
  // Bytes passed to PutChar while the port was open.
  const std::vector<std::uint8_t>& Sent() const { return sent_; }
  bool Rts() const { return rts_; }
  int ComNumber() const { return comNumber_; }
  void Clear();

 private:
  busproto::BusLink* inner_ = nullptr;
  bool open_ = false;
  bool rts_ = false;
  int comNumber_ = 0;
  std::vector<std::string> trace_;
  std::vector<std::uint8_t> sent_;
  std::vector<std::uint8_t> sinceFlush_;  // bytes sent since the last flush
};

}  // namespace doravel::testing
