#pragma once
// TCommPort: one serial port with an input and an output ring buffer and,
// while open, five threads that move the bytes and report line events.
//
// Thread contract:
// - Every public method is called from one thread, the GUI thread.
// - TReadThread produces into the input ring, TWriteThread consumes the output
//   ring, TStatusThread watches line events and latches the modem inputs;
//   TReadEventThread and TStatusEventThread run the On... handlers in the GUI
//   thread through TThread::Synchronize.
// - FInLock guards FInPos, FInUsed and FInFlushes, FOutLock guards FOutPos,
//   FOutUsed and FOutFlushes; each is held only while those fields are read or changed,
//   never across a copy, a wait or an I/O call, and never both at once.
// - FCTS, FDSR, FDCD, FRing and FEventMask are written by TStatusThread (the
//   latches also by the close) and read elsewhere without a lock, whole.
// - A handler may close the port (Open := false, ComNumber, InSize, OutSize):
//   the close completes at once, and the notification thread whose hand-off
//   is running is collected later (at the next open, close or destruction).
//   A handler must not destroy the port.
// - No close hangs. The close sends what is still queued, but a write that
//   the driver holds back is abandoned once the stop has waited for the time
//   the queued bytes need at the line speed (twice over, plus two seconds);
//   output that the handshake holds (ccHard, CTS latched off) or that fails
//   to write is dropped at once; a pending read is aborted.
//
// Sizes: InSize and OutSize of 0 open a port whose rings hold nothing; a size
// above kMaxRingSize makes the open fail (Open stays false, last error
// ERROR_NOT_ENOUGH_MEMORY), as does a ring that cannot be allocated. A size
// set while an open or a close is under way (by a handler that runs inside
// it) waits for the next open: the rings in use keep their size until then.
// An open re-entered from inside an open or a close does nothing.
//
// An open is all or nothing: when a thread cannot be started, the threads
// already running are stopped and the device is closed again (Open stays
// false, last error ERROR_NOT_ENOUGH_MEMORY).

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "platform/oscalls/Serial.h"
#include "platform/oscalls/Sync.h"
#include "platform/runtime/Component.h"
#include "platform/runtime/Thread.h"

enum TBaudRate : std::uint8_t {
  cbr110,
  cbr300,
  cbr600,
  cbr1200,
  cbr2400,
  cbr4800,
  cbr9600,
  cbr14400,
  cbr19200,
  cbr38400,
  cbr56000,
  cbr57600,
  cbr115200,
  cbr128000,
  cbr256000,
};
enum TParity : std::uint8_t { paNone, paOdd, paEven, paMark, paSpace };
enum TStopBits : std::uint8_t { sb1_0, sb1_5, sb2_0 };
enum TComControl : std::uint8_t { ccNone, ccSoft, ccHard };
enum TEventState : std::uint8_t {
  evRxChar,
  evRxEventChar,
  evTxEmpty,
  evCTS,
  evDSR,
  evRlsd,
  evBreak,
  evError,
  evRing,
};

// A set of TEventState: bit i holds the element of ordinal i.
class TEventStates {
 public:
  constexpr TEventStates() = default;
  constexpr TEventStates(std::initializer_list<TEventState> elements) {
    for (TEventState e : elements) bits_ = static_cast<std::uint16_t>(bits_ | (1u << e));
  }
  constexpr bool Contains(TEventState e) const { return (bits_ >> e) & 1u; }
  constexpr std::uint16_t Bits() const { return bits_; }
  static constexpr TEventStates FromBits(std::uint16_t bits) {
    TEventStates s;
    s.bits_ = bits;
    return s;
  }
  constexpr bool operator==(const TEventStates&) const = default;

 private:
  std::uint16_t bits_ = 0;
};

class TCommPort;
namespace commport {
class HandOffScope;
}
class TReadThread;
class TWriteThread;
class TStatusThread;
class TReadEventThread;
class TStatusEventThread;

using TNotifyEvent = std::function<void(TObject* sender)>;
using TErrorEvent = std::function<void(TObject* sender, int error)>;
using TDataEvent = std::function<void(TObject* sender, win::DWORD count)>;

class TCommPort : public TComponent {
 public:
  explicit TCommPort(TComponent* owner);
  ~TCommPort() override;

  // Lifecycle.
  bool IsEnabled() const { return FHandle != win::INVALID_HANDLE_VALUE; }
  void OpenPort();
  void ClosePort();
  bool Open() const { return FOpen; }
  // Why the last open did not happen: the OS error it failed with
  // (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ...),
  // 0 once an open succeeds.
  win::DWORD LastOpenError() const { return FOpenError; }
  void SetOpen(bool open);
  int ComNumber() const { return FComNumber; }
  void SetComNumber(int number);
  unsigned long InSize() const { return FNextInSize.value_or(FInSize); }
  void SetIBuffSize(unsigned long size);
  unsigned long OutSize() const { return FNextOutSize.value_or(FOutSize); }
  void SetOBuffSize(unsigned long size);

  // Line settings.
  int GetBaud() const;
  void SetBaud(int rate);
  TBaudRate BaudRate() const { return FBaudRate; }
  void SetBaudRate(TBaudRate rate);
  TParity Parity() const { return FParity; }
  void SetParity(TParity parity);
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits stopBits);
  unsigned short DataBits() const { return FDataBits; }
  void SetDataBits(unsigned short dataBits);
  TComControl Control() const { return FControl; }
  void SetComControl(TComControl control);
  TEventStates MonitorEvents() const { return FMonitorEvents; }
  void SetMonitorEvents(TEventStates events) { FMonitorEvents = events; }  // from the next open
  unsigned short XonLim() const { return FXonLim; }
  void SetXonLim(unsigned short limit);
  unsigned short XoffLim() const { return FXoffLim; }
  void SetXoffLim(unsigned short limit);
  unsigned char XonChar() const { return FXonChar; }
  void SetXonChar(unsigned char c);
  unsigned char XoffChar() const { return FXoffChar; }
  void SetXoffChar(unsigned char c);
  unsigned char EventChar() const { return FEventChar; }
  void SetEventChar(unsigned char c);
  void BitsWarning();

  // Buffered I/O.
  unsigned long PutBlock(const char* data, unsigned long count);
  unsigned long PutChar(char c);
  unsigned long PutString(const char* text);
  unsigned long GetBlock(char* destination, unsigned long count);
  char GetChar();
  bool CharReady() const;
  unsigned long GetInBuffUsed() const;
  unsigned long GetInBuffFree();
  unsigned long GetOutBuffUsed() const;
  unsigned long GetOutBuffFree();
  int GetOutQueCount();
  void FlushInBuffer();
  void FlushOutBuffer();

  // Modem lines.
  bool DTR() const { return FDTR; }
  void SetDTR(bool on);
  bool RTS() const { return FRTS; }
  void SetRTS(bool on);
  bool SetBreak(bool on);
  void SendBreak(unsigned short units55ms);
  void PowerOn();
  void PowerOff();
  bool GetModemState(int selector);
  bool CTS() const { return FCTS.load(); }
  bool DSR() const { return FDSR.load(); }
  bool DCD() const { return FDCD.load(); }
  bool Ring() const { return FRing.load(); }

  // Events; each runs only when assigned, with Sender = this port. The line
  // and data events run in the GUI thread, OnOpen and OnClose in the thread
  // that opens or closes. OnDataReceived's count is the bytes held in the
  // input ring when it runs; OnErrorSignal's error is the CE_* line error
  // flags seen since its last call; OnOpen's error is the last OS error the
  // open left (0 when every step succeeded).
  TNotifyEvent OnCTSSignal, OnDCDSignal, OnDSRSignal, OnRxDSignal, OnRxEventSignal, OnTxDSignal, OnRingSignal,
      OnBreakSignal;
  TErrorEvent OnErrorSignal;
  TDataEvent OnDataReceived;
  TErrorEvent OnOpen;
  TNotifyEvent OnClose;

  // Largest ring (and driver queue) an open accepts.
  static constexpr unsigned long kMaxRingSize = 16ul * 1024 * 1024;

 private:
  friend class TReadThread;
  friend class TWriteThread;
  friend class TStatusThread;
  friend class TReadEventThread;
  friend class TStatusEventThread;
  friend class commport::HandOffScope;

  // Writes one DCB member through GetCommState/SetCommState when a device is open.
  void ApplyToDevice(const std::function<void(win::DCB&)>& write);
  bool AllocateRings();
  void ReleaseRings();
  void ApplyNextSizes();
  void StartThreads();
  void StopThreads();
  void ReleaseDevice();
  void StopWorkers();
  template <class T>
  void StopNotifier(std::unique_ptr<T>& thread, win::HANDLE wake);
  void CollectRetired(bool all);
  // Hand-offs of the notification threads that are running in the GUI thread.
  void BeginHandOff(const TThread* thread) { FHandOffs.push_back(thread); }
  void EndHandOff() { FHandOffs.pop_back(); }
  bool InHandOff(const TThread* thread) const;
  void NoteLineErrors(win::DWORD errors) { FLineErrors.fetch_or(errors); }

  win::HANDLE FHandle = win::INVALID_HANDLE_VALUE;
  win::DCB FDCB{};
  int FComNumber = 2;
  TBaudRate FBaudRate = cbr9600;
  TParity FParity = paNone;
  std::atomic<TComControl> FControl{ccNone};
  TStopBits FStopBits = sb1_0;
  unsigned short FDataBits = 8;
  TEventStates FMonitorEvents;
  unsigned short FXonLim = 0;
  unsigned short FXoffLim = 1024;
  unsigned char FXonChar = 17;
  unsigned char FXoffChar = 19;
  unsigned char FEventChar = 0;
  std::unique_ptr<TReadThread> FReadThread;
  std::unique_ptr<TWriteThread> FWriteThread;
  std::unique_ptr<TStatusThread> FStatusThread;
  std::unique_ptr<TReadEventThread> FReadEventThread;
  std::unique_ptr<TStatusEventThread> FStatusEventThread;
  bool FDTR = false;
  bool FRTS = false;
  std::atomic<bool> FCTS{false};
  std::atomic<bool> FDSR{false};
  std::atomic<bool> FDCD{false};
  std::atomic<bool> FRing{false};
  std::atomic<win::DWORD> FEventMask{0};
  win::HANDLE FReadEvent = 0;
  win::HANDLE FWriteEvent = 0;
  win::HANDLE FDataEvent = 0;
  win::HANDLE FStatusEvent = 0;
  bool FOpen = false;
  win::DWORD FOpenError = 0;
  std::unique_ptr<char[]> FOutBuf;
  unsigned long FOutSize = 4096;
  unsigned long FOutPos = 0;
  std::atomic<unsigned long> FOutUsed{0};
  // Counts FlushOutBuffer calls, so that a transfer planned before a flush
  // does not take its bytes off the ring again.
  unsigned long FOutFlushes = 0;
  std::unique_ptr<char[]> FInBuf;
  unsigned long FInSize = 2048;
  unsigned long FInPos = 0;
  std::atomic<unsigned long> FInUsed{0};
  // Counts FlushInBuffer calls, so that a read planned before a flush does
  // not go on waiting for bytes the flush purged.
  unsigned long FInFlushes = 0;
  win::CRITICAL_SECTION FOutLock;
  win::CRITICAL_SECTION FInLock;

  // Line error flags (CE_*) seen by ClearCommError since the last EV_ERR dispatch.
  std::atomic<win::DWORD> FLineErrors{0};
  bool FOpening = false;
  bool FClosing = false;
  // Ring sizes set during an open or a close, for the next open.
  std::optional<unsigned long> FNextInSize, FNextOutSize;
  std::vector<const TThread*> FHandOffs;
  // Notification threads stopped while their own hand-off ran; collected later.
  std::vector<std::unique_ptr<TThread>> FRetired;
};
