/*
 * Implements the half of a serial device that every backend shares. Each public call takes mutex_
 * and, except GetOverlappedResult, checks that the device is neither closed nor gone. It then
 * works on the receive queue, the event mask with its history, and three PendingIo slots for read,
 * write and event wait. StartIo begins an operation, which the same call may finish at once or
 * which Received, PumpWrite, RaiseEvents, a purge, MarkGone or close completes later. Complete
 * signals the OVERLAPPED event and wakes GetOverlappedResult.
 */
#include "platform/oscalls/SerialDevice.h"

#include <algorithm>
#include <cstring>

#include "platform/oscalls/Sync.h"

namespace win::detail {

DWORD ValidateDcb(const DCB& dcb) {
  // For example, ByteSize 5 with TWOSTOPBITS fails, and so does ByteSize 8 with ONE5STOPBITS: 1.5
  // stop bits are accepted only with 5 data bits, two stop bits only with 6 to 8.
  const bool invalid = dcb.BaudRate == 0 || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
                       dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS ||
                       (dcb.ByteSize == 5 && dcb.StopBits == TWOSTOPBITS) ||
                       (dcb.ByteSize != 5 && dcb.StopBits == ONE5STOPBITS);
  return invalid ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

DCB InitialDcb() {
  DCB dcb;
  dcb.BaudRate = 9600;
  // Binary mode with DTR and RTS enabled: 1 | 1<<4 | 1<<12 gives 0x1011.
  dcb.Flags = DCB_FBINARY | (DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT) |
              (RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT);
  dcb.ByteSize = 8;
  dcb.XonChar = 0x11;
  dcb.XoffChar = 0x13;
  return dcb;
}

SerialDevice::SerialDevice() : dcb_(InitialDcb()) {}
SerialDevice::~SerialDevice() = default;

bool SerialDevice::Usable() {
  // Closed is checked first, so a device that is both closed and gone reports
  // ERROR_INVALID_HANDLE.
  if (closed_) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (gone_) {
    SetLastError(kDeviceGoneError);
    return false;
  }
  return true;
}

BOOL SerialDevice::SetupComm(DWORD inQueue, DWORD outQueue) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (inQueue == 0 || outQueue == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The stored sizes change only after the backend accepts them, so a refusal leaves the old
  // limits in force.
  if (const DWORD error = ApplyQueueSizes(inQueue, outQueue)) {
    SetLastError(error);
    return FALSE;
  }
  // inQueueSize_ bounds ReceiveRoom, so a smaller size limits the next delivery while bytes
  // already queued beyond it stay.
  inQueueSize_ = inQueue;
  outQueueSize_ = outQueue;
  return TRUE;
}

BOOL SerialDevice::GetCommState(DCB* dcb) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (!dcb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *dcb = dcb_;
  // Starts from the last block accepted, then lets the backend replace what the line reports
  // differently.
  OverlayState(*dcb);
  return TRUE;
}

BOOL SerialDevice::SetCommState(const DCB* dcb) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  // A null block gives ERROR_INVALID_PARAMETER and skips ApplyState, so *dcb is only read once it
  // is non-null and valid.
  DWORD error = dcb ? ValidateDcb(*dcb) : ERROR_INVALID_PARAMETER;
  if (error == ERROR_SUCCESS) error = ApplyState(*dcb);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  // Stored only after the backend applied it, so a block the line refused is not reported by
  // GetCommState.
  dcb_ = *dcb;
  stateApplied_ = true;
  return TRUE;
}

BOOL SerialDevice::SetCommTimeouts(const COMMTIMEOUTS* timeouts) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  // Only "no time-outs" is modelled: reads wait for their whole count.
  const bool allZero = timeouts && timeouts->ReadIntervalTimeout == 0 &&
                       timeouts->ReadTotalTimeoutMultiplier == 0 && timeouts->ReadTotalTimeoutConstant == 0 &&
                       timeouts->WriteTotalTimeoutMultiplier == 0 && timeouts->WriteTotalTimeoutConstant == 0;
  if (!allZero) {
    // A null pointer is a bad argument. Non-zero time-outs are refused as unsupported.
    SetLastError(timeouts ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL SerialDevice::SetCommMask(DWORD mask) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  mask_ = mask;
  // Events recorded under the old mask are dropped, so the next wait reports only events of the
  // new mask.
  history_ = 0;
  // A new mask ends a pending wait at once, reporting no event.
  if (wait_.Pending()) {
    *wait_.eventMask = 0;
    Complete(wait_, ERROR_SUCCESS);
  }
  Kick();
  return TRUE;
}

BOOL SerialDevice::StartIo(PendingIo& io, OVERLAPPED* overlapped) {
  if (!overlapped || io.Pending()) {  // one pending operation of each kind
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The slot is reset whole, so the count, error and buffers of the previous operation do not
  // carry into this one.
  io = PendingIo{};
  io.state = PendingIo::State::Pending;
  io.overlapped = overlapped;
  io.event = overlapped->hEvent;
  // The counter is shared by all three kinds, so FindIo can tell which operation used an
  // OVERLAPPED last.
  io.started = ++starts_;
  // Cleared at start, so a signal left by an earlier completion on the same event is not taken for
  // this one.
  if (io.event) ResetEvent(io.event);
  return TRUE;
}

BOOL SerialDevice::EndAtOnce(PendingIo& io, DWORD* transferred) {
  // transferred gets the bytes done so far even when the operation stays pending.
  if (transferred) *transferred = io.done;
  if (io.Pending()) {
    if (&io == &write_) Kick();  // the backend waits for the line to take more
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  // A result given at once is also stored in the OVERLAPPED (Internal the error, InternalHigh the
  // count), as GetOverlappedResult would store it.
  io.overlapped->Internal = io.error;
  io.overlapped->InternalHigh = io.done;
  if (io.error != ERROR_SUCCESS) {
    SetLastError(io.error);
    return FALSE;
  }
  return TRUE;
}

void SerialDevice::Complete(PendingIo& io, DWORD error) {
  io.state = PendingIo::State::Done;
  io.error = error;
  if (io.event) SetEvent(io.event);
  completed_.notify_all();
}

BOOL SerialDevice::WaitCommEvent(DWORD* mask, OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  // Refused when no events are selected, before a slot is started.
  if (!mask || mask_ == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!StartIo(wait_, overlapped)) return FALSE;
  wait_.eventMask = mask;
  *mask = 0;
  // Events that happened while no wait was pending end this wait at once. For example, a history
  // of EV_RXCHAR|EV_TXEMPTY is reported as 0x5 and cleared.
  if (history_ != 0) {
    *mask = history_;
    history_ = 0;
    Complete(wait_, ERROR_SUCCESS);
  }
  return EndAtOnce(wait_, nullptr);
}

BOOL SerialDevice::ReadFile(void* buffer, DWORD count, DWORD* got, OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  // Cleared before any check, so every failure path reports 0 bytes.
  if (got) *got = 0;
  if (!Usable()) return FALSE;
  // A null buffer is accepted only with count 0. FillRead then completes that read at once, since
  // done equals count.
  if (!buffer && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!StartIo(read_, overlapped)) return FALSE;
  read_.readBuffer = static_cast<std::uint8_t*>(buffer);
  read_.count = count;
  // The backend hears only of a full-to-not-full change, the one case where it may have stopped
  // delivering.
  const bool wasFull = ReceiveRoom() == 0;
  FillRead();
  if (wasFull && ReceiveRoom() > 0) ReceiveRoomMade();
  return EndAtOnce(read_, got);
}

BOOL SerialDevice::WriteFile(const void* buffer, DWORD count, DWORD* sent, OVERLAPPED* overlapped) {
  std::lock_guard lock(mutex_);
  if (sent) *sent = 0;
  if (!Usable()) return FALSE;
  if (!buffer && count > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!StartIo(write_, overlapped)) return FALSE;
  write_.writeBuffer = static_cast<const std::uint8_t*>(buffer);
  write_.count = count;
  PumpWrite();
  return EndAtOnce(write_, sent);
}

void SerialDevice::PumpWrite() {
  if (!write_.Pending()) return;
  // Transmit is skipped when nothing is left, so a zero-byte write completes without touching the
  // backend.
  if (write_.done < write_.count) Transmit(write_);
  // Pending is checked again because the write may have ended during Transmit.
  if (write_.Pending() && write_.done == write_.count) Complete(write_, ERROR_SUCCESS);
}

void SerialDevice::FailRead(DWORD error) {
  if (read_.Pending()) Complete(read_, error);
}

void SerialDevice::FailWrite(DWORD error) {
  if (write_.Pending()) Complete(write_, error);
}

PendingIo* SerialDevice::FindIo(const OVERLAPPED* overlapped) {
  PendingIo* found = nullptr;
  // Done slots match too, so a result stays collectable until its slot is reused. When several
  // slots used the same OVERLAPPED, the latest started wins.
  for (PendingIo* io : {&read_, &write_, &wait_}) {
    if (io->state != PendingIo::State::Idle && io->overlapped == overlapped &&
        (!found || io->started > found->started))
      found = io;
  }
  return found;
}

BOOL SerialDevice::GetOverlappedResult(OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  std::unique_lock lock(mutex_);
  if (transferred) *transferred = 0;
  PendingIo* io = FindIo(overlapped);
  if (!io) {
    // There is no Usable check here, so operations ended by close or by the device going away can
    // still be collected. With no match, a closed device reports a bad handle and an open one a
    // bad argument.
    SetLastError(closed_ ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (io->Pending() && !wait) {
    SetLastError(ERROR_IO_INCOMPLETE);
    return FALSE;
  }
  // Waits with mutex_ released until Complete's notify_all. The predicate covers spurious wakes
  // and returns at once for a finished operation.
  completed_.wait(lock, [io] { return !io->Pending(); });
  if (transferred) *transferred = io->done;
  overlapped->Internal = io->error;
  overlapped->InternalHigh = io->done;
  if (io->error != ERROR_SUCCESS) {
    SetLastError(io->error);
    return FALSE;
  }
  return TRUE;
}

BOOL SerialDevice::ClearCommError(DWORD* errors, COMSTAT* status) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  RefreshLineState();
  CatchUpReceive();
  if (errors) *errors = errors_;
  // Reset after being read, so each error is reported once.
  errors_ = 0;
  if (status) {
    *status = COMSTAT{};
    status->cbInQue = static_cast<DWORD>(receive_.Size());
    // Bytes the backend holds plus the untaken part of a pending write. For example, 10 held and a
    // 100-byte write with 40 done give 70.
    status->cbOutQue = TransmitQueued() + (write_.Pending() ? write_.count - write_.done : 0);
  }
  return TRUE;
}

BOOL SerialDevice::PurgeComm(DWORD flags) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Aborts come before clears, and aborting a write drops nothing the backend already took unless
  // PURGE_TXCLEAR is also given.
  if ((flags & PURGE_TXABORT) && write_.Pending()) Complete(write_, ERROR_OPERATION_ABORTED);
  if ((flags & PURGE_RXABORT) && read_.Pending()) Complete(read_, ERROR_OPERATION_ABORTED);
  if (flags & PURGE_TXCLEAR) DiscardTransmit();
  if (flags & PURGE_RXCLEAR) {
    receive_.Clear();
    DiscardReceive();
  }
  // Runs even for flags 0, which is accepted.
  Kick();
  return TRUE;
}

BOOL SerialDevice::EscapeCommFunction(DWORD function) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  const DWORD error = Escape(function);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL SerialDevice::GetCommModemStatus(DWORD* status) {
  std::lock_guard lock(mutex_);
  if (!Usable()) return FALSE;
  DWORD bits = 0;
  const DWORD error = ModemStatus(&bits);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  if (status) *status = bits;
  return TRUE;
}

void SerialDevice::OnClose() {
  // Runs before mutex_ is taken, as it does for the serial calls, so a recording device also sees
  // the close.
  Called(DeviceCall::CloseHandle, 0);
  {
    std::lock_guard lock(mutex_);
    // From here every call fails Usable with ERROR_INVALID_HANDLE, while pending operations end as
    // aborted.
    closed_ = true;
    for (PendingIo* io : {&read_, &write_, &wait_})
      if (io->Pending()) Complete(*io, ERROR_OPERATION_ABORTED);
    Kick();
  }
  // Runs after mutex_ is released.
  Shutdown();
}

std::size_t SerialDevice::ReceiveRoom() const {
  // Clamped at 0 because the queue can hold more than inQueueSize_ after SetupComm shrinks it.
  return receive_.Size() >= inQueueSize_ ? 0 : inQueueSize_ - receive_.Size();
}

std::size_t SerialDevice::Deliver(std::span<const std::uint8_t> bytes) {
  // Bytes beyond the free space are not queued. The caller learns this from the returned count.
  const std::size_t taken = std::min(bytes.size(), ReceiveRoom());
  if (taken == 0) return 0;
  const ByteQueue::Runs space = receive_.Space(taken);
  // The room may come as two runs. The bytes are copied across both in order, the first run's size
  // marking where the second starts.
  std::memcpy(space[0].data(), bytes.data(), space[0].size());
  std::memcpy(space[1].data(), bytes.data() + space[0].size(), space[1].size());
  Received(taken);
  return taken;
}

void SerialDevice::Received(std::size_t count) {
  if (count == 0) return;
  const std::size_t before = receive_.Size();
  receive_.Commit(count);
  DWORD events = EV_RXCHAR;
  // EV_RXFLAG is looked for only when the mask selects it, since RaiseEvents would drop it anyway.
  if ((mask_ & EV_RXFLAG) && receive_.Contains(static_cast<std::uint8_t>(dcb_.EvtChar), before))
    events |= EV_RXFLAG;
  RaiseEvents(events);
  // Events are raised before a pending read takes the new bytes.
  FillRead();
}

void SerialDevice::FillRead() {
  if (!read_.Pending()) return;
  // Takes at most what the read still lacks. For example, a 10-byte read with 4 bytes queued takes
  // 4 and stays pending for 6 more.
  read_.done += static_cast<DWORD>(receive_.Take(read_.readBuffer + read_.done, read_.count - read_.done));
  if (read_.done == read_.count) Complete(read_, ERROR_SUCCESS);
}

void SerialDevice::RaiseEvents(DWORD events) {
  events &= mask_;
  if (events == 0) return;
  if (wait_.Pending()) {
    *wait_.eventMask = events | history_;
    history_ = 0;
    Complete(wait_, ERROR_SUCCESS);
  } else {
    // Without a waiter, events accumulate as bits, and repeats of one event merge into one bit.
    history_ |= events;
  }
}

void SerialDevice::MarkGone() {
  // Only the first call fails pending operations. Later calls return at once.
  if (gone_) return;
  gone_ = true;
  for (PendingIo* io : {&read_, &write_, &wait_})
    if (io->Pending()) Complete(*io, kDeviceGoneError);
}

}  // namespace win::detail
