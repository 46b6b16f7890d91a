#pragma once
// A BusLink over meters on a simulated RS-485 line in virtual time, for tests.
//
// The line behaves like the converter: a byte the PC writes goes onto the bus
// only if RTS is on for the whole of its 8.3 ms; an answer byte is heard only
// if RTS is off for the whole of its time, and only while the port is open.
// Each meter answers after its turnaround (or its fault's delay). Bytes that
// overlap on the line (two meters at one address) arrive as the AND of both.
// Time is read from a VirtualClock, normally a RecordingSleeper's, so a whole
// bus search runs in milliseconds. Single-threaded.

#include <deque>
#include <string>
#include <vector>

#include "busproto/BusLink.h"
#include "meter/Meter.h"
#include "meter/RequestParser.h"
#include "platform/oscalls/Types.h"
#include "testing/VirtualClock.h"

namespace meter {

inline constexpr Duration kByteTime{8333};  // ten bits at 1200 bit/s

struct WireByte {
  Duration start;
  std::uint8_t value;
  bool fromPc;     // else from a meter
  bool delivered;  // PC byte: reached the bus; meter byte: reached the PC
};

struct LinkCall {
  Duration at;
  std::string what;  // "com 1", "open", "close", "flush", "rts on", "rts off", "put 01", "get 8"
  bool operator==(const LinkCall&) const = default;
};

class SimulatedBus : public busproto::BusLink {
 public:
  explicit SimulatedBus(const busproto::VirtualClock& clock);

  Meter& AddMeter(const Meter& meter);  // references stay valid
  const std::deque<Meter>& Meters() const { return meters_; }
  void ClearMeters();
  Meter* FindMeter(std::uint8_t address);  // the first at that address, or null

  // A byte sequence that reaches the PC at `at` (virtual time), as if sent by a
  // device: lets a test put garbage or anything else on the line.
  void InjectFromDevice(const std::vector<std::uint8_t>& bytes, Duration at);
  // The next opens fail with the platform's error code (0: they succeed);
  // SetOpenRefused(true) refuses them as access denied.
  void SetOpenRefusal(std::uint32_t error) { openRefusal_ = error; }
  void SetOpenRefused(bool refused) { openRefusal_ = refused ? win::ERROR_ACCESS_DENIED : 0; }
  // A converter that turns the line round by itself, as many USB adapters do:
  // RTS changes nothing, the PC's bytes always reach the bus and the meters'
  // are always heard (with RTS-switched converters they are not while RTS is on).
  void SetAutoDirection(bool on) { autoDirection_ = on; }
  // A and B crossed at the PC's converter: the meters hear no request, and the
  // PC's receiver reads the line resting in the wrong state as a break, a NUL
  // byte, each time it starts listening (at the open, and as RTS falls).
  void SetSwapped(bool on) { swapped_ = on; }

  void FlushInBuffer() override;
  void SetRTS(bool on) override;
  void PutChar(char c) override;
  unsigned long GetBlock(char* destination, unsigned long count) override;
  unsigned long BytesWaiting() override;  // not recorded among the calls: it changes nothing
  void SetComNumber(int number) override;
  void SetOpen(bool open) override;
  bool Open() const override { return open_; }
  std::uint32_t OpenError() const override { return openError_; }

  int ComNumber() const { return comNumber_; }
  bool RtsOnLine() const { return lineRts_; }
  const std::vector<LinkCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }
  const std::vector<WireByte>& Wire();     // every byte on the line so far, by start time
  std::vector<std::uint8_t> SentToBus();   // PC bytes that reached the bus
  std::vector<std::uint8_t> InputQueue();  // received, not yet taken

 private:
  struct Pending {
    Duration start, end;
    std::uint8_t value;
    bool fromPc;
  };

  void Record(std::string what);
  void AdvanceTo(Duration now);
  void Complete(const Pending& byte);
  void ScheduleReply(Meter& meter, const Reply& reply, Duration requestEnd);
  void SchedulePending(Pending byte);
  void SetLineRts(bool on);
  void BreakAsReceiverStarts();
  bool RtsEverOn(Duration from, Duration to) const;
  bool RtsEverOff(Duration from, Duration to) const;

  const busproto::VirtualClock& clock_;
  std::deque<Meter> meters_;
  std::vector<Duration> meterBusyUntil_;
  RequestParser parser_;
  std::vector<Pending> pending_;                       // on the line, not yet complete
  std::vector<std::pair<Duration, bool>> rtsChanges_;  // the line's RTS over time
  std::deque<std::uint8_t> inQueue_;
  std::vector<WireByte> wire_;
  std::vector<LinkCall> calls_;
  Duration pcFreeAt_{0};  // when the PC's transmitter finishes its last byte
  int comNumber_ = 0;
  bool open_ = false;
  std::uint32_t openRefusal_ = 0;
  std::uint32_t openError_ = 0;
  bool rts_ = false;      // as last set
  bool lineRts_ = false;  // as on the line
  bool autoDirection_ = false;
  bool swapped_ = false;
};

}  // namespace meter
