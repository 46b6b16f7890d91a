#pragma once
// An in-memory serial device for tests, reachable as "\\.\COM<n>" through the
// ordinary serial calls of oscalls/Serial.h, without any file. It records every
// call made on it, holds settable modem inputs and a receive queue that tests
// feed, reports scripted line events, and can hold writes back as flow
// control would. Thread-safe: tests drive it while the component's threads
// use it.
//
// Behaviour of the device: one open at a time (a second open fails with
// ERROR_SHARING_VIOLATION, as a real port held by another opener does); a write completes at once unless
// writes are held, and then raises EV_TXEMPTY; received bytes beyond the input queue size (from SetupComm,
// 4096 before it) are dropped with CE_RXOVER and EV_ERR; like a driver, SetCommState drives DTR and RTS from
// fDtrControl and fRtsControl when their mode changes, and at the first SetCommState after an open. Refused
// calls fail with ERROR_GEN_FAILURE; after Vanish every call but CloseHandle fails with
// ERROR_DEVICE_NOT_CONNECTED. The transmit hook runs in the writing thread with no lock of the device held,
// so it may call Receive to answer. The call hook runs in the calling thread before a call acts, with no lock
// held: a test may hold a thread there to place its own step between two of the component's calls.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/oscalls/Serial.h"
#include "platform/oscalls/SerialDevice.h"

namespace win::fake {

// The calls the device records.
using Call = detail::DeviceCall;

struct CallRecord {
  Call call;
  DWORD arg = 0;  // EscapeCommFunction: the function; PurgeComm: flags; SetCommMask: mask;
                  // ReadFile/WriteFile: byte count; SetupComm: input queue size
  bool operator==(const CallRecord&) const = default;
};

class FakeSerialDevice {
 public:
  // Makes a device reachable as COM comNumber until the returned object dies
  // (or a later Install for the same number replaces it).
  static std::shared_ptr<FakeSerialDevice> Install(int comNumber);
  ~FakeSerialDevice();

  // --- what the component did
  std::vector<CallRecord> Calls() const;
  std::size_t CountCalls(Call call) const;
  void ClearCalls();
  bool IsOpen() const;
  DCB State() const;          // the last DCB accepted by SetCommState
  DWORD InQueueSize() const;  // from SetupComm
  DWORD OutQueueSize() const;
  bool Rts() const;
  bool Dtr() const;
  bool Break() const;
  std::vector<std::uint8_t> Transmitted() const;  // every byte written, in order
  // Called with each block as it is written, with the RTS state at that moment.
  void SetTransmitHook(std::function<void(std::span<const std::uint8_t>, bool rts)> hook);
  // Called with each call on an open device (not CreateFile), before it acts.
  void SetCallHook(std::function<void(Call)> hook);

  // --- what the line does
  void Receive(std::span<const std::uint8_t> bytes);  // bytes arrive: EV_RXCHAR (and EV_RXFLAG)
  void SetModemInputs(DWORD msBits);                  // MS_* bits; changes raise EV_CTS/DSR/RLSD/RING
  void RaiseEvents(DWORD evMask);                     // any EV_* bits, reported to a pending wait
  void SetHoldWrites(bool hold);                      // while held, writes stay pending
  void SetOpenRefused(bool refused);                  // the next opens fail (ERROR_ACCESS_DENIED)
  void SetOpenRefusal(DWORD error);                   // the next opens fail with error (0: they succeed)
  void SetEscapeRefused(bool refused);                // EscapeCommFunction fails
  void SetModemStatusRefused(bool refused);           // GetCommModemStatus fails
  void SetReadFailures(int count);                    // the next `count` ReadFile calls fail
  void SetWriteFailures(int count);                   // the next `count` WriteFile calls fail
  void Vanish();                                      // every later call fails (device unplugged)

  FakeSerialDevice(const FakeSerialDevice&) = delete;
  FakeSerialDevice& operator=(const FakeSerialDevice&) = delete;

  struct State_;  // implementation detail, shared with the serial calls
 private:
  explicit FakeSerialDevice(int comNumber);
  std::shared_ptr<State_> state_;
  int comNumber_;
  std::uint64_t overrideToken_ = 0;
};

}  // namespace win::fake
