#pragma once
// The seam between the bus exchange and the line: the port operations an
// exchange and the operations around it use, and the sleeps that pace them.
// The programs use CommPortLink (over TCommPort) and ThreadSleeper; tests use
// a simulated bus and a recording sleeper.

#include <cstdint>

namespace busproto {

class BusLink {
 public:
  virtual ~BusLink() = default;
  virtual void FlushInBuffer() = 0;
  virtual void SetRTS(bool on) = 0;
  virtual void PutChar(char c) = 0;
  virtual unsigned long GetBlock(char* destination, unsigned long count) = 0;
  // Bytes received and not yet taken, without taking them; a link that
  // cannot tell says 0.
  virtual unsigned long BytesWaiting() { return 0; }
  // Around a batch of exchanges.
  virtual void SetComNumber(int number) = 0;
  virtual void SetOpen(bool open) = 0;
  virtual bool Open() const = 0;
  // Why the last open failed: the platform's error code (ERROR_FILE_NOT_FOUND,
  // ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ...), 0 once an open succeeds.
  virtual std::uint32_t OpenError() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void Sleep(unsigned milliseconds) = 0;
};

}  // namespace busproto
