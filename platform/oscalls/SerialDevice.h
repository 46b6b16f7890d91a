#pragma once
// The part of a serial device that every backend shares: the driver's receive
// queue, the event mask with its history, the three kinds of overlapped
// operation (read, write, event wait) and their completion, purge and close.
// A backend (termios, or the fake device of tests) supplies the line: it
// delivers received bytes and line events, sends what a write hands it, and
// maps the device control block and the modem lines.
//
// Thread contract: every member runs under mutex_. The public calls take it;
// the protected hooks and helpers are called with it held. Hooks must not
// block: they make non-blocking system calls at most. Completing an operation
// signals its OVERLAPPED event and wakes GetOverlappedResult.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "platform/oscalls/ByteQueue.h"
#include "platform/oscalls/HandleTable.h"
#include "platform/oscalls/Serial.h"

namespace win::detail {

// One overlapped operation.
struct PendingIo {
  enum class State { Idle, Pending, Done };
  State state = State::Idle;
  OVERLAPPED* overlapped = nullptr;
  HANDLE event = 0;
  std::uint64_t started = 0;  // start order, to match GetOverlappedResult to the latest use
  std::uint8_t* readBuffer = nullptr;
  const std::uint8_t* writeBuffer = nullptr;
  DWORD count = 0;
  DWORD done = 0;
  DWORD* eventMask = nullptr;  // event wait: where the reported mask goes
  DWORD error = ERROR_SUCCESS;
  bool Pending() const { return state == State::Pending; }
};

// The calls a device can be asked for (a device may record them, see Called).
enum class DeviceCall {
  CreateFile,
  SetupComm,
  GetCommState,
  SetCommState,
  SetCommTimeouts,
  SetCommMask,
  WaitCommEvent,
  ReadFile,
  WriteFile,
  GetOverlappedResult,
  ClearCommError,
  PurgeComm,
  EscapeCommFunction,
  GetCommModemStatus,
  CloseHandle,
};

inline constexpr DWORD kDefaultQueueSize = 4096;
// The error of every call on a device that has gone away (unplugged, hung up).
inline constexpr DWORD kDeviceGoneError = ERROR_DEVICE_NOT_CONNECTED;

class SerialDevice : public KernelObject {
 public:
  SerialDevice();
  ~SerialDevice() override;

  // Called by the serial calls (without mutex_) before they act, to let a
  // device record them; an error code makes the call fail with it at once.
  virtual DWORD Called(DeviceCall, DWORD /*arg*/) { return ERROR_SUCCESS; }
  // Called by the serial calls (without mutex_) after they have acted.
  virtual void AfterCall() {}

  BOOL SetupComm(DWORD inQueue, DWORD outQueue);
  BOOL GetCommState(DCB* dcb);
  BOOL SetCommState(const DCB* dcb);
  BOOL SetCommTimeouts(const COMMTIMEOUTS* timeouts);
  BOOL SetCommMask(DWORD mask);
  BOOL WaitCommEvent(DWORD* mask, OVERLAPPED* overlapped);
  BOOL ReadFile(void* buffer, DWORD count, DWORD* got, OVERLAPPED* overlapped);
  BOOL WriteFile(const void* buffer, DWORD count, DWORD* sent, OVERLAPPED* overlapped);
  BOOL GetOverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
  BOOL ClearCommError(DWORD* errors, COMSTAT* status);
  BOOL PurgeComm(DWORD flags);
  BOOL EscapeCommFunction(DWORD function);
  BOOL GetCommModemStatus(DWORD* status);
  void OnClose() final;

 protected:
  // --- hooks for the backend (mutex_ held)
  virtual DWORD ApplyQueueSizes(DWORD /*inQueue*/, DWORD /*outQueue*/) { return ERROR_SUCCESS; }
  // Applies a validated control block to the line; an error code, or 0.
  virtual DWORD ApplyState(const DCB& dcb) = 0;
  // Overwrites the members of dcb that the line reports differently.
  virtual void OverlayState(DCB& /*dcb*/) {}
  virtual DWORD Escape(DWORD function) = 0;
  virtual DWORD ModemStatus(DWORD* status) = 0;
  // Sends as much of the pending write as the line takes now (advances done).
  virtual void Transmit(PendingIo& write) = 0;
  // Bytes the backend has taken from writes and not yet put on the line.
  virtual DWORD TransmitQueued() { return 0; }
  virtual void DiscardTransmit() {}
  virtual void DiscardReceive() {}
  // Picks up line errors before ClearCommError reports them.
  virtual void RefreshLineState() {}
  // Moves what the line holds into the receive queue before ClearCommError
  // counts it, so that a reader that drains the count drains the line too.
  virtual void CatchUpReceive() {}
  // A read took bytes from a full receive queue: the line may deliver again.
  virtual void ReceiveRoomMade() { Kick(); }
  // Something changed that the backend may have to act on (a write waiting
  // for the line, new mask, purge, close).
  virtual void Kick() {}
  // After close: stop whatever serves the device. Called without mutex_.
  virtual void Shutdown() {}

  // --- helpers for the backend (mutex_ held)
  // Queues received bytes up to the queue's free space and reports them;
  // returns how many were taken.
  std::size_t Deliver(std::span<const std::uint8_t> bytes);
  std::size_t ReceiveRoom() const;
  // The receive queue's free space, for a backend to fill in place; then
  // Received(n) queues and reports the first n bytes written there.
  ByteQueue::Runs ReceiveSpace() { return receive_.Space(ReceiveRoom()); }
  void Received(std::size_t count);
  // Reports line events (those outside the mask are dropped).
  void RaiseEvents(DWORD events);
  void AddErrors(DWORD ceFlags) { errors_ |= ceFlags; }
  // Continues a pending write after the line took more bytes.
  void PumpWrite();
  // End a pending read or write with a failure that waiting cannot mend.
  void FailRead(DWORD error);
  void FailWrite(DWORD error);
  // The device went away: pending operations fail, later calls fail.
  void MarkGone();
  bool Gone() const { return gone_; }
  bool Closed() const { return closed_; }
  DWORD EventMask() const { return mask_; }
  bool WaitPending() const { return wait_.Pending(); }
  bool WritePending() const { return write_.Pending(); }
  bool ReadPending() const { return read_.Pending(); }
  std::size_t ReceiveQueued() const { return receive_.Size(); }
  const DCB& AcceptedState() const { return dcb_; }
  bool StateApplied() const { return stateApplied_; }  // a SetCommState succeeded since the open
  DWORD InQueueSize() const { return inQueueSize_; }
  DWORD OutQueueSize() const { return outQueueSize_; }

  mutable std::mutex mutex_;

 private:
  bool Usable();  // sets the last error when not
  BOOL StartIo(PendingIo& io, OVERLAPPED* overlapped);
  BOOL EndAtOnce(PendingIo& io, DWORD* transferred);
  void Complete(PendingIo& io, DWORD error);
  void FillRead();
  PendingIo* FindIo(const OVERLAPPED* overlapped);

  std::condition_variable completed_;
  ByteQueue receive_;
  DWORD inQueueSize_ = kDefaultQueueSize;
  DWORD outQueueSize_ = kDefaultQueueSize;
  DCB dcb_;
  DWORD mask_ = 0;
  DWORD history_ = 0;  // events of the mask that no wait has reported yet
  DWORD errors_ = 0;
  PendingIo read_, write_, wait_;
  std::uint64_t starts_ = 0;
  bool stateApplied_ = false;
  bool gone_ = false;
  bool closed_ = false;
};

// A device control block that a driver would refuse: an error code, or 0.
DWORD ValidateDcb(const DCB& dcb);
// The state of a device that nothing has configured yet: 9600 bit/s, 8N1.
DCB InitialDcb();

}  // namespace win::detail
