// The fake device: FakeSerialDevice::State_ is the line (what tests drive and
// inspect); each open creates a FakePort, the device object behind the
// handle, which shares the line's state.
//
// Locks: a FakePort's mutex_ (the device lock of SerialDevice) is taken
// before State_::mutex, never the other way round. The transmit hook runs with
// neither held, so it may feed the line back (Receive) from inside.

#include "testing/FakeSerial.h"

#include <algorithm>
#include <mutex>

#include "platform/oscalls/DeviceNames.h"
#include "platform/oscalls/SerialDevice.h"

namespace win::fake {

class FakePort;

// The line's state. It is shared by each FakePort and reached weakly by the open override
// installed in the constructor.
struct FakeSerialDevice::State_ {
  std::mutex mutex;
  std::vector<CallRecord> calls;
  // Set by a successful open and cleared by that same port's CloseHandle. While it is set, every
  // further open fails as a sharing violation.
  std::shared_ptr<FakePort> port;  // while open
  DCB dcb = detail::InitialDcb();
  DWORD inQueue = 0, outQueue = 0;
  bool rts = false, dtr = false, brk = false;
  DWORD modem = 0;
  // Every byte accepted by Transmit, across all opens, in order.
  std::vector<std::uint8_t> transmitted;
  std::function<void(std::span<const std::uint8_t>, bool)> transmitHook;
  std::function<void(Call)> callHook;
  struct Notice {
    std::vector<std::uint8_t> bytes;
    bool rts;
  };
  std::vector<Notice> notices;  // blocks sent and not yet shown to the hook
  std::mutex hookMutex;         // keeps the hook's calls in order
  // When not ERROR_SUCCESS, every open fails with this code.
  DWORD openRefusal = ERROR_SUCCESS;
  bool holdWrites = false, escapeRefused = false, modemRefused = false;
  bool vanished = false;
  // The next this-many ReadFile or WriteFile calls fail with ERROR_GEN_FAILURE, each failure using
  // up one.
  int readFailures = 0, writeFailures = 0;

  void Record(Call call, DWORD arg) {
    std::lock_guard lock(mutex);
    calls.push_back({call, arg});
  }
  // Returns a copy, so the port stays alive for the caller even if it is closed meanwhile.
  std::shared_ptr<FakePort> Port() {
    std::lock_guard lock(mutex);
    return port;
  }
  // Pending blocks are swapped out and the hook copied under mutex, then the hook runs with mutex
  // released, so it may call Receive. hookMutex stays held throughout, so batches from concurrent
  // callers reach the hook in order.
  void RunTransmitHook() {
    std::lock_guard order(hookMutex);
    std::vector<Notice> batch;
    std::function<void(std::span<const std::uint8_t>, bool)> hook;
    {
      std::lock_guard lock(mutex);
      batch.swap(notices);
      hook = transmitHook;
    }
    if (hook)
      for (const Notice& notice : batch) hook(notice.bytes, notice.rts);
  }
};

using State = FakeSerialDevice::State_;

class FakePort : public detail::SerialDevice {
 public:
  explicit FakePort(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // The call hook is copied and run before mutex is taken, so it may call back into the device.
  // Every call is recorded, and injected read and write failures are used up one at a time. Escape
  // and modem-status refusal last until they are turned off.
  DWORD Called(Call kind, DWORD arg) override {
    if (const auto hook = ReadHook()) hook(kind);
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back({kind, arg});
    if (kind == Call::ReadFile && state_->readFailures > 0) {
      --state_->readFailures;
      return ERROR_GEN_FAILURE;
    }
    if (kind == Call::WriteFile && state_->writeFailures > 0) {
      --state_->writeFailures;
      return ERROR_GEN_FAILURE;
    }
    if (kind == Call::EscapeCommFunction && state_->escapeRefused) return ERROR_GEN_FAILURE;
    if (kind == Call::GetCommModemStatus && state_->modemRefused) return ERROR_GEN_FAILURE;
    // A port closed after another open has taken its place does not clear the newer one.
    if (kind == Call::CloseHandle && state_->port.get() == this) state_->port.reset();
    return ERROR_SUCCESS;
  }

  // Hands the blocks queued by Transmit to the transmit hook.
  void AfterCall() override { state_->RunTransmitHook(); }

  std::function<void(Call)> ReadHook() const {
    std::lock_guard lock(state_->mutex);
    return state_->callHook;
  }

  // --- the line's side, called by the tests through FakeSerialDevice
  void Receive(std::span<const std::uint8_t> bytes) {
    // mutex_ is the SerialDevice device lock. Deliver returns how many bytes were queued, and a
    // shortfall is reported as CE_RXOVER with EV_ERR.
    std::lock_guard lock(mutex_);
    if (Closed() || Gone()) return;
    if (Deliver(bytes) < bytes.size()) {  // the driver's queue overflowed
      AddErrors(CE_RXOVER);
      RaiseEvents(EV_ERR);
    }
  }
  void Raise(DWORD events) {
    std::lock_guard lock(mutex_);
    if (!Closed() && !Gone()) RaiseEvents(events);
  }
  // The device lock is released before the hook runs, keeping the lock order of this file.
  void ReleaseWrites() {
    {
      std::lock_guard lock(mutex_);
      PumpWrite();
    }
    state_->RunTransmitHook();
  }
  // After this, Receive and Raise ignore the port.
  void Vanish() {
    std::lock_guard lock(mutex_);
    MarkGone();
  }

 protected:
  DWORD ApplyQueueSizes(DWORD inQueue, DWORD outQueue) override {
    std::lock_guard lock(state_->mutex);
    state_->inQueue = inQueue;
    state_->outQueue = outQueue;
    return ERROR_SUCCESS;
  }

  DWORD ApplyState(const DCB& dcb) override {
    const DWORD dtrMode = (dcb.Flags >> DCB_FDTRCONTROL_SHIFT) & 3;
    const DWORD rtsMode = (dcb.Flags >> DCB_FRTSCONTROL_SHIFT) & 3;
    // The previous accepted DCB, read before taking the state lock.
    const DCB& before = AcceptedState();
    std::lock_guard lock(state_->mutex);
    // Like a driver, the lines follow their control mode when the mode
    // changes, and at the first setting after the open.
    const bool first = !StateApplied();
    // A line follows its control mode only when the mode changes or on the first apply. For
    // example, RTS_CONTROL_ENABLE first sets RTS on. After CLRRTS, applying the same mode again
    // leaves RTS off.
    if (first || dtrMode != ((before.Flags >> DCB_FDTRCONTROL_SHIFT) & 3))
      state_->dtr = dtrMode != DTR_CONTROL_DISABLE;
    // RTS_CONTROL_DISABLE and RTS_CONTROL_TOGGLE both leave RTS off here.
    if (first || rtsMode != ((before.Flags >> DCB_FRTSCONTROL_SHIFT) & 3))
      state_->rts = rtsMode == RTS_CONTROL_ENABLE || rtsMode == RTS_CONTROL_HANDSHAKE;
    state_->dcb = dcb;
    return ERROR_SUCCESS;
  }

  DWORD Escape(DWORD function) override {
    std::lock_guard lock(state_->mutex);
    switch (function) {
      case SETRTS:
        state_->rts = true;
        break;
      case CLRRTS:
        state_->rts = false;
        break;
      case SETDTR:
        state_->dtr = true;
        break;
      case CLRDTR:
        state_->dtr = false;
        break;
      case SETBREAK:
        state_->brk = true;
        break;
      case CLRBREAK:
        state_->brk = false;
        break;
      // XON/XOFF are accepted with no effect on the recorded lines.
      case SETXOFF:
      case SETXON:
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
  }

  DWORD ModemStatus(DWORD* status) override {
    std::lock_guard lock(state_->mutex);
    *status = state_->modem;
    return ERROR_SUCCESS;
  }

  void Transmit(detail::PendingIo& write) override {
    {
      std::lock_guard lock(state_->mutex);
      // Returns without advancing write.done, so the write stays pending until
      // SetHoldWrites(false) pumps it again.
      if (state_->holdWrites) return;
      // Only the part not yet sent, from done to count.
      const std::span<const std::uint8_t> block(write.writeBuffer + write.done, write.count - write.done);
      state_->transmitted.insert(state_->transmitted.end(), block.begin(), block.end());
      // Each block keeps the RTS state at the time it was sent; the hook sees it later from
      // AfterCall or ReleaseWrites.
      state_->notices.push_back({{block.begin(), block.end()}, state_->rts});
    }
    write.done = write.count;
    RaiseEvents(EV_TXEMPTY);  // no wire time: the queue empties at once
  }

 private:
  std::shared_ptr<State> state_;
};

FakeSerialDevice::FakeSerialDevice(int comNumber) : state_(std::make_shared<State_>()) {
  // The override holds only a weak pointer, so it never keeps the state alive. Once the device
  // object is gone, opens fail with ERROR_FILE_NOT_FOUND.
  std::weak_ptr<State_> weak = state_;
  overrideToken_ = detail::InstallComOverride(comNumber, [weak]() -> std::shared_ptr<detail::SerialDevice> {
    const std::shared_ptr<State_> state = weak.lock();
    if (!state) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard lock(state->mutex);
    // Each open attempt is recorded as CreateFile, even one that then fails.
    state->calls.push_back({Call::CreateFile, 0});
    // The checks run in this order: vanished, then an injected refusal, then an existing open.
    if (state->vanished) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (state->openRefusal != ERROR_SUCCESS) {
      SetLastError(state->openRefusal);
      return nullptr;
    }
    if (state->port) {  // already open: the open is exclusive
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
    state->port = std::make_shared<FakePort>(state);
    return state->port;
  });
  // The destructor removes the override by this number and its token.
  comNumber_ = comNumber;
}

std::shared_ptr<FakeSerialDevice> FakeSerialDevice::Install(int comNumber) {
  return std::shared_ptr<FakeSerialDevice>(new FakeSerialDevice(comNumber));
}

// Removes the override, so later opens of this COM number no longer reach this fake.
FakeSerialDevice::~FakeSerialDevice() { detail::RemoveComOverride(comNumber_, overrideToken_); }

std::vector<CallRecord> FakeSerialDevice::Calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::size_t FakeSerialDevice::CountCalls(Call call) const {
  std::lock_guard lock(state_->mutex);
  return static_cast<std::size_t>(std::count_if(state_->calls.begin(), state_->calls.end(),
                                                [call](const CallRecord& r) { return r.call == call; }));
}

void FakeSerialDevice::ClearCalls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}

bool FakeSerialDevice::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->port != nullptr;
}

namespace {
// Reads a member of State under its lock and returns a copy. For example, Transmitted returns a
// snapshot that later writes do not change.
template <class Member>
auto ReadLocked(State& state, Member State::*member) {
  std::lock_guard lock(state.mutex);
  return state.*member;
}
template <class Member, class Value>
void WriteLocked(State& state, Member State::*member, Value value) {
  std::lock_guard lock(state.mutex);
  state.*member = value;
}
}  // namespace

DCB FakeSerialDevice::State() const { return ReadLocked(*state_, &State_::dcb); }
DWORD FakeSerialDevice::InQueueSize() const { return ReadLocked(*state_, &State_::inQueue); }
DWORD FakeSerialDevice::OutQueueSize() const { return ReadLocked(*state_, &State_::outQueue); }
bool FakeSerialDevice::Rts() const { return ReadLocked(*state_, &State_::rts); }
bool FakeSerialDevice::Dtr() const { return ReadLocked(*state_, &State_::dtr); }
bool FakeSerialDevice::Break() const { return ReadLocked(*state_, &State_::brk); }
std::vector<std::uint8_t> FakeSerialDevice::Transmitted() const {
  return ReadLocked(*state_, &State_::transmitted);
}

void FakeSerialDevice::SetTransmitHook(std::function<void(std::span<const std::uint8_t>, bool)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->transmitHook = std::move(hook);
}

void FakeSerialDevice::SetCallHook(std::function<void(Call)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->callHook = std::move(hook);
}

void FakeSerialDevice::Receive(std::span<const std::uint8_t> bytes) {
  if (const auto port = state_->Port()) port->Receive(bytes);
}

void FakeSerialDevice::SetModemInputs(DWORD msBits) {
  DWORD changed = 0;
  {
    std::lock_guard lock(state_->mutex);
    // The XOR marks the changed bits. Going from MS_CTS_ON|MS_DSR_ON to MS_CTS_ON changes only
    // DSR, which raises EV_DSR.
    changed = state_->modem ^ msBits;
    state_->modem = msBits;
  }
  DWORD events = 0;
  if (changed & MS_CTS_ON) events |= EV_CTS;
  if (changed & MS_DSR_ON) events |= EV_DSR;
  if (changed & MS_RLSD_ON) events |= EV_RLSD;
  if (changed & MS_RING_ON) events |= EV_RING;
  if (events == 0) return;
  // Raised after the state lock is released, since the port takes its device lock before it.
  if (const auto port = state_->Port()) port->Raise(events);
}

void FakeSerialDevice::RaiseEvents(DWORD evMask) {
  if (const auto port = state_->Port()) port->Raise(evMask);
}

void FakeSerialDevice::SetHoldWrites(bool hold) {
  {
    std::lock_guard lock(state_->mutex);
    state_->holdWrites = hold;
  }
  // Setting the hold only marks it. Clearing it also pumps a write held meanwhile.
  if (hold) return;
  if (const auto port = state_->Port()) port->ReleaseWrites();
}

void FakeSerialDevice::SetOpenRefused(bool refused) {
  // A plain refusal is reported as ERROR_ACCESS_DENIED.
  SetOpenRefusal(refused ? ERROR_ACCESS_DENIED : ERROR_SUCCESS);
}
void FakeSerialDevice::SetOpenRefusal(DWORD error) { WriteLocked(*state_, &State_::openRefusal, error); }
void FakeSerialDevice::SetEscapeRefused(bool refused) {
  WriteLocked(*state_, &State_::escapeRefused, refused);
}
void FakeSerialDevice::SetModemStatusRefused(bool refused) {
  WriteLocked(*state_, &State_::modemRefused, refused);
}
void FakeSerialDevice::SetReadFailures(int count) { WriteLocked(*state_, &State_::readFailures, count); }
void FakeSerialDevice::SetWriteFailures(int count) { WriteLocked(*state_, &State_::writeFailures, count); }

void FakeSerialDevice::Vanish() {
  {
    std::lock_guard lock(state_->mutex);
    // Blocks every later open. An open port is also marked gone below, outside the state lock.
    state_->vanished = true;
  }
  if (const auto port = state_->Port()) port->Vanish();
}

}  // namespace win::fake
