// A serial device on a POSIX terminal. One service thread per open device
// does the line's side: it moves received bytes into the driver queue of
// SerialDevice, hands pending writes to the kernel, and watches the modem
// lines, line errors and the transmit queue for events. It sleeps in poll()
// on the terminal and an eventfd that every change of a pending operation
// writes to; the line is watched every kLineWatchMs only while the mask asks
// for events the kernel cannot wake us for, and only on devices that have
// modem lines (not on a pseudo-terminal).

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/oscalls/DeviceNames.h"
#include "platform/oscalls/SerialDevice.h"
#include "platform/oscalls/posix/Errno.h"
#include "platform/oscalls/posix/LineSettings.h"
#include "platform/oscalls/posix/LockFile.h"
#include "platform/oscalls/posix/OutputDrain.h"

namespace win::detail {
namespace {

constexpr int kLineWatchMs = 20;
constexpr int kReceiveRetryMs = 50;
constexpr DWORD kDrainStepMs = 10;
constexpr DWORD kLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING | EV_BREAK | EV_ERR;

DWORD ModemBits(int lines) {
  DWORD bits = 0;
  if (lines & TIOCM_CTS) bits |= MS_CTS_ON;
  if (lines & TIOCM_DSR) bits |= MS_DSR_ON;
  if (lines & TIOCM_RI) bits |= MS_RING_ON;
  if (lines & TIOCM_CD) bits |= MS_RLSD_ON;
  return bits;
}

class TerminalDevice : public SerialDevice {
 public:
  TerminalDevice(int fd, int wakeFd, const termios2& original, std::string lockPath)
      : fd_(fd), wakeFd_(wakeFd), original_(original), lockPath_(std::move(lockPath)) {
    serial_icounter_struct counters{};
    watchCounters_ = ioctl(fd_, TIOCGICOUNT, &counters) == 0;
    if (watchCounters_) counters_ = counters;
    int lines = 0;
    watchLines_ = !watchCounters_ && ioctl(fd_, TIOCMGET, &lines) == 0;
    modem_ = ModemBits(lines);
  }

  ~TerminalDevice() override { Shutdown(); }

  void StartService() { service_ = std::thread(&TerminalDevice::Serve, this); }

 protected:
  DWORD ApplyState(const DCB& dcb) override {
    termios2 before{};
    if (const int error = posix::ReadTermios(fd_, before)) return Failed(error);
    termios2 asked = before;
    posix::DcbToTermios(dcb, asked);
    termios2 taken{};
    if (const int error = posix::WriteTermios(fd_, asked)) return Failed(error);
    if (const int error = posix::ReadTermios(fd_, taken)) return Failed(error);
    if (!posix::SameLine(asked, taken)) {  // the device cannot do it: leave the line as it was
      posix::WriteTermios(fd_, before);
      return ERROR_INVALID_PARAMETER;
    }
    ApplyControlLines(dcb);
    return ERROR_SUCCESS;
  }

  void OverlayState(DCB& dcb) override {
    termios2 settings{};
    if (posix::ReadTermios(fd_, settings) == 0) posix::TermiosToDcb(settings, dcb);
  }

  DWORD Escape(DWORD function) override {
    int result = 0;
    int line = 0;
    switch (function) {
      case SETRTS:
        line = TIOCM_RTS;
        result = ioctl(fd_, TIOCMBIS, &line);
        break;
      case CLRRTS:
        line = TIOCM_RTS;
        result = ioctl(fd_, TIOCMBIC, &line);
        break;
      case SETDTR:
        line = TIOCM_DTR;
        result = ioctl(fd_, TIOCMBIS, &line);
        break;
      case CLRDTR:
        line = TIOCM_DTR;
        result = ioctl(fd_, TIOCMBIC, &line);
        break;
      case SETBREAK:
        result = ioctl(fd_, TIOCSBRK);
        break;
      case CLRBREAK:
        result = ioctl(fd_, TIOCCBRK);
        break;
      case SETXOFF:
        result = ioctl(fd_, TCXONC, TCOOFF);
        break;
      case SETXON:
        result = ioctl(fd_, TCXONC, TCOON);
        break;
      default:
        return ERROR_INVALID_PARAMETER;
    }
    return result == 0 ? ERROR_SUCCESS : Failed(errno);
  }

  DWORD ModemStatus(DWORD* status) override {
    int lines = 0;
    if (ioctl(fd_, TIOCMGET, &lines) != 0) return Failed(errno);
    *status = ModemBits(lines);
    return ERROR_SUCCESS;
  }

  void Transmit(PendingIo& write) override {
    const bool wasTransmitting = transmitting_;
    while (write.done < write.count) {
      const ssize_t n = ::write(fd_, write.writeBuffer + write.done, write.count - write.done);
      if (n > 0) {
        write.done += static_cast<DWORD>(n);
        transmitting_ = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || errno == EAGAIN)
        break;  // the kernel's queue is full (or flow control holds it): wait for POLLOUT
      // Left pending, the write would make poll report POLLOUT again at once.
      FailWrite(Failed(errno));
      break;
    }
    if (!transmitting_ || !(EventMask() & EV_TXEMPTY)) return;
    if (write.done == write.count && TransmitQueued() == 0) {
      // Gone already (on a pseudo-terminal, always): nothing to watch for.
      transmitting_ = false;
      RaiseEvents(EV_TXEMPTY);
    } else if (!wasTransmitting) {
      Kick();  // the service thread watches for the queue to empty
    }
  }

  DWORD TransmitQueued() override {
    if (!transmitting_) return 0;  // nothing was written since the queue was last seen empty
    int queued = 0;
    return ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0 ? static_cast<DWORD>(queued) : 0;
  }

  void DiscardTransmit() override { posix::FlushQueues(fd_, false, true); }
  void DiscardReceive() override { posix::FlushQueues(fd_, true, false); }
  void RefreshLineState() override { WatchLine(); }
  void CatchUpReceive() override { PullReceived(); }

  // Takes from the line on the reader's thread; wakes the service thread
  // only when it must watch the line for input again.
  void ReceiveRoomMade() override {
    if (pollingInput_) return;
    PullReceived();
    if (ReceiveRoom() == 0) return;
    pollingInput_ = true;  // from its next look on
    Kick();
  }

  void Kick() override {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);  // a full counter still wakes
  }

  void Shutdown() override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    Kick();
    if (service_.joinable()) service_.join();
    DrainOutput();
    posix::WriteTermios(fd_, original_);
    ioctl(fd_, TIOCNXCL);
    // The lock file goes first: while it names this process, the device is
    // still ours, so nobody is told it is held by us once it is not.
    posix::ReleaseLockFile(lockPath_);
    ::close(fd_);  // releases the flock too
    ::close(wakeFd_);
  }

 private:
  // Gives the bytes already handed to the kernel the time to leave, as long as
  // they keep leaving: output that flow control holds back must not stall the
  // close (the kernel's own wait at close is 30 s). What is left then is
  // discarded.
  void DrainOutput() {
    termios2 settings{};
    const DWORD rate =
        posix::ReadTermios(fd_, settings) == 0 && settings.c_ospeed > 0 ? settings.c_ospeed : 9600;
    posix::WaitWhileOutputDrains([this] { return TransmitQueued(); },
                                 [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
                                 posix::DrainStallMs(TransmitQueued(), rate), kDrainStepMs);
    posix::FlushQueues(fd_, false, true);
  }

  // An errno of a call on the device: the device may be gone.
  DWORD Failed(int error) {
    if (posix::IsGoneErrno(error)) {
      MarkGone();
      return kDeviceGoneError;
    }
    return posix::ErrorFromErrno(error);
  }

  // Like a driver, DTR and RTS follow their control mode when the mode
  // changes, and at the first setting after the open. Best effort: a
  // pseudo-terminal has no such lines.
  void ApplyControlLines(const DCB& dcb) {
    const DWORD dtrMode = (dcb.Flags >> DCB_FDTRCONTROL_SHIFT) & 3;
    const DWORD rtsMode = (dcb.Flags >> DCB_FRTSCONTROL_SHIFT) & 3;
    const DCB& before = AcceptedState();
    const bool first = !StateApplied();
    int line = TIOCM_DTR;
    if (first || dtrMode != ((before.Flags >> DCB_FDTRCONTROL_SHIFT) & 3))
      ioctl(fd_, dtrMode == DTR_CONTROL_DISABLE ? TIOCMBIC : TIOCMBIS, &line);
    line = TIOCM_RTS;
    if (first || rtsMode != ((before.Flags >> DCB_FRTSCONTROL_SHIFT) & 3)) {
      const bool on = rtsMode == RTS_CONTROL_ENABLE || rtsMode == RTS_CONTROL_HANDSHAKE;
      ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &line);
    }
  }

  bool LineWatchNeeded() const {
    return ((watchCounters_ || watchLines_) && (EventMask() & kLineEvents)) ||
           (transmitting_ && (EventMask() & EV_TXEMPTY));
  }

  void Serve() {
    std::unique_lock lock(mutex_);
    short lineReady = POLLIN | POLLOUT;  // at the first look, try both
    bool kicked = true;
    while (!stopping_) {
      if (!Gone()) {
        if (kicked || (lineReady & POLLIN)) PullReceived();
        if (kicked || (lineReady & POLLOUT)) PumpWrite();
        WatchLine();
      }
      const bool watching = !Gone() && LineWatchNeeded();
      const bool paused = std::exchange(receivePaused_, false);
      short events = 0;
      if (ReceiveRoom() > 0 && !paused) events |= POLLIN;
      if (WritePending()) events |= POLLOUT;
      pollingInput_ = !Gone() && (events & POLLIN);
      std::array<pollfd, 2> fds{{{wakeFd_, POLLIN, 0}, {Gone() ? -1 : fd_, events, 0}}};
      lock.unlock();
      const int ready = ::poll(fds.data(), fds.size(),
                               paused     ? kReceiveRetryMs
                               : watching ? kLineWatchMs
                                          : -1);
      kicked = ready > 0 && (fds[0].revents & POLLIN);
      if (kicked) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wakeFd_, &count, sizeof count);
      }
      lock.lock();
      lineReady = ready > 0 ? fds[1].revents : 0;
      if (lineReady & (POLLHUP | POLLERR | POLLNVAL)) {
        PullReceived();  // take what arrived before the hang-up
        MarkGone();
      }
    }
  }

  // Reads what the kernel holds, up to the receive queue's free room,
  // straight into the queue.
  void PullReceived() {
    while (!Gone()) {
      const ByteQueue::Runs space = ReceiveSpace();
      const std::size_t room = space[0].size() + space[1].size();
      if (room == 0) return;
      std::array<iovec, 2> runs{{{space[0].data(), space[0].size()}, {space[1].data(), space[1].size()}}};
      const ssize_t n = ::readv(fd_, runs.data(), space[1].empty() ? 1 : 2);
      if (n > 0) {
        Received(static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < room) return;  // the kernel had no more
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n == 0 || posix::IsGoneErrno(errno)) {
        MarkGone();  // hung up
        return;
      }
      // The descriptor stays readable while the error lasts: the pending read
      // ends with it, and the service loop stops asking for input a while.
      FailRead(posix::ErrorFromErrno(errno));
      receivePaused_ = true;
      return;
    }
  }

  void WatchLine() {
    if (transmitting_ && !WritePending() && TransmitQueued() == 0) {
      transmitting_ = false;
      RaiseEvents(EV_TXEMPTY);
    }
    if (watchCounters_) {
      WatchCounters();
    } else if (watchLines_) {
      int lines = 0;
      if (ioctl(fd_, TIOCMGET, &lines) != 0) return;
      const DWORD modem = ModemBits(lines);
      RaiseEvents(ModemEvents(modem_ ^ modem));
      modem_ = modem;
    }
  }

  static DWORD ModemEvents(DWORD changed) {
    DWORD events = 0;
    if (changed & MS_CTS_ON) events |= EV_CTS;
    if (changed & MS_DSR_ON) events |= EV_DSR;
    if (changed & MS_RLSD_ON) events |= EV_RLSD;
    if (changed & MS_RING_ON) events |= EV_RING;
    return events;
  }

  // The kernel counts modem line changes and line errors; a change of a
  // count since the last look is an event, also when the line went back.
  void WatchCounters() {
    serial_icounter_struct now{};
    if (ioctl(fd_, TIOCGICOUNT, &now) != 0) return;
    const serial_icounter_struct& was = counters_;
    DWORD events = 0, errors = 0;
    if (now.cts != was.cts) events |= EV_CTS;
    if (now.dsr != was.dsr) events |= EV_DSR;
    if (now.dcd != was.dcd) events |= EV_RLSD;
    if (now.rng != was.rng) events |= EV_RING;
    if (now.brk != was.brk) errors |= CE_BREAK;
    if (now.frame != was.frame) errors |= CE_FRAME;
    if (now.overrun != was.overrun) errors |= CE_OVERRUN;
    if (now.parity != was.parity) errors |= CE_RXPARITY;
    if (now.buf_overrun != was.buf_overrun) errors |= CE_RXOVER;
    if (errors & CE_BREAK) events |= EV_BREAK;
    if (errors & ~CE_BREAK) events |= EV_ERR;
    counters_ = now;
    AddErrors(errors);
    RaiseEvents(events);
  }

  const int fd_;
  const int wakeFd_;
  const termios2 original_;
  std::thread service_;
  bool stopping_ = false;
  bool watchCounters_ = false;
  bool watchLines_ = false;
  serial_icounter_struct counters_{};
  DWORD modem_ = 0;
  bool transmitting_ = false;   // bytes went to the kernel since the last EV_TXEMPTY
  bool pollingInput_ = false;   // the service thread is woken by received bytes
  bool receivePaused_ = false;  // the last read failed: no POLLIN for kReceiveRetryMs
  std::string lockPath_;        // this process's lock file, or empty
};

std::shared_ptr<SerialDevice> RefuseWith(int fd, DWORD code) {
  if (fd >= 0) ::close(fd);
  SetLastError(code);
  return nullptr;
}

std::shared_ptr<SerialDevice> Refuse(int fd, int error) {
  // A directory, or the node of a port with no hardware behind it.
  if (error == EISDIR) return RefuseWith(fd, ERROR_NOT_SUPPORTED);
  if (error == EIO) return RefuseWith(fd, ERROR_NOT_READY);
  return RefuseWith(fd, posix::ErrorFromErrno(error));
}

std::shared_ptr<SerialDevice> RefuseAsNoSerialPort(int fd) { return RefuseWith(fd, ERROR_NOT_SUPPORTED); }

}  // namespace

std::shared_ptr<SerialDevice> OpenTerminalDevice(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Refuse(-1, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return Refuse(fd, errno);
  if (!S_ISCHR(info.st_mode)) return RefuseAsNoSerialPort(fd);  // a file, a FIFO, a socket
  // TIOCEXCL keeps other openers out, but not root: the lock does.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return Refuse(fd, errno == EWOULDBLOCK ? EBUSY : errno);
  termios2 original{};
  if (const int error = posix::ReadTermios(fd, original)) {
    if (error == ENOTTY || error == EINVAL) return RefuseAsNoSerialPort(fd);  // a device, but no terminal
    // A serial device node whose port has no hardware (a PC's ttyS0 without a UART).
    if (error == EIO) return RefuseWith(fd, ERROR_NOT_READY);
    return Refuse(fd, error);
  }
  // Serial programs that do not lock the device itself mark it in use by a lock file.
  const std::string lockPath = posix::LockFilePath(path);
  bool lockCreated = false;
  if (!lockPath.empty()) {
    if (const DWORD error = posix::ClaimLockFile(lockPath, lockCreated)) {
      ::close(fd);
      SetLastError(error);
      return nullptr;
    }
  }
  const std::string ownLock = lockCreated ? lockPath : std::string();
  ioctl(fd, TIOCEXCL);
  termios2 raw = original;
  posix::MakeRaw(raw);
  int wakeFd = -1;
  int error = posix::WriteTermios(fd, raw);
  if (error == 0) {
    wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) error = errno;
  }
  if (error != 0) {
    posix::WriteTermios(fd, original);
    ioctl(fd, TIOCNXCL);
    posix::ReleaseLockFile(ownLock);
    return Refuse(fd, error);
  }
  auto device = std::make_shared<TerminalDevice>(fd, wakeFd, original, ownLock);
  device->StartService();
  return device;
}

}  // namespace win::detail
