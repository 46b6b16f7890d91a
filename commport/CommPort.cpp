// TCommPort: construction, destruction, open and close.

#include "commport/CommPort.h"

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "commport/Evread.h"
#include "commport/Evstatus.h"
#include "commport/Thread.h"
#include "commport/Thstatus.h"
#include "commport/Thwrite.h"

// Every line event except evRxEventChar is monitored by default.
TCommPort::TCommPort(TComponent* owner) : TComponent(owner) {
  FMonitorEvents = {evRxChar, evTxEmpty, evCTS, evDSR, evRlsd, evBreak, evError, evRing};
  win::InitializeCriticalSection(&FOutLock);
  win::InitializeCriticalSection(&FInLock);
  FReadEvent = win::CreateEventA(win::FALSE, win::FALSE);
  FWriteEvent = win::CreateEventA(win::TRUE, win::FALSE);
  FDataEvent = win::CreateEventA(win::FALSE, win::FALSE);
  FStatusEvent = win::CreateEventA(win::FALSE, win::FALSE);
  FEventMask = 0;
}

// Closes first so the worker threads stop before the events and locks they use are destroyed;
// CollectRetired(true) then drops every retired notifier, finished or not.
TCommPort::~TCommPort() {
  ClosePort();
  CollectRetired(true);
  win::CloseHandle(FStatusEvent);
  win::CloseHandle(FDataEvent);
  win::CloseHandle(FWriteEvent);
  win::CloseHandle(FReadEvent);
  win::DeleteCriticalSection(&FInLock);
  win::DeleteCriticalSection(&FOutLock);
}

// Does nothing when the state already matches, so a repeated assignment neither reopens the device
// nor fires OnOpen or OnClose again.
void TCommPort::SetOpen(bool open) {
  if (open == FOpen) return;
  if (open) {
    OpenPort();
  } else {
    ClosePort();
  }
}

// The port stays closed after a number change; the caller must open it again.
void TCommPort::SetComNumber(int number) {
  SetOpen(false);
  FComNumber = number;
}

// Outside an open or a close, a new size takes effect at once through a close and a reopen when
// the port was open.
void TCommPort::SetIBuffSize(unsigned long size) {
  if (FOpening || FClosing) {  // the rings are in use: keep the size for the next open
    FNextInSize = size;
    return;
  }
  const bool wasOpen = FOpen;
  SetOpen(false);
  FInSize = size;
  SetOpen(wasOpen);
}

void TCommPort::SetOBuffSize(unsigned long size) {
  if (FOpening || FClosing) {
    FNextOutSize = size;
    return;
  }
  const bool wasOpen = FOpen;
  SetOpen(false);
  FOutSize = size;
  SetOpen(wasOpen);
}

// Each failure returns with FOpen false and FOpenError set, after undoing the steps already done.
void TCommPort::OpenPort() {
  if (FOpen || FOpening || FClosing) return;
  CollectRetired(false);
  ApplyNextSizes();
  FInUsed = 0;
  FOutUsed = 0;
  // A smaller ring than last time must not leave a position outside it.
  FInPos = 0;
  FOutPos = 0;
  if (!AllocateRings()) {
    FOpenError = win::GetLastError();
    return;
  }
  // Cleared so that the error a failed open reports, and the one OnOpen receives, come only from
  // the steps below.
  win::SetLastError(0);

  const std::string name = "\\\\.\\COM" + std::to_string(FComNumber);
  FHandle = win::CreateFileA(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
                             win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OVERLAPPED);
  // Checks the handle just returned. The error is set again after ReleaseRings so that the caller
  // still finds it.
  if (!IsEnabled()) {
    FOpenError = win::GetLastError();
    ReleaseRings();
    win::SetLastError(FOpenError);
    return;
  }
  FOpenError = 0;
  // The settings' warning box runs a nested event loop, where handlers may
  // call back into the port.
  FOpening = true;
  win::SetupComm(FHandle, static_cast<win::DWORD>(FInSize), static_cast<win::DWORD>(FOutSize));
  // All-zero timeouts mean reads and writes use no timeouts.
  const win::COMMTIMEOUTS noTimeouts{};
  win::SetCommTimeouts(FHandle, &noTimeouts);

  SetComControl(FControl);
  SetBaudRate(FBaudRate);
  SetParity(FParity);
  SetStopBits(FStopBits);
  SetDataBits(FDataBits);
  SetXonLim(FXonLim);
  SetXoffLim(FXoffLim);
  SetXonChar(FXonChar);
  SetXoffChar(FXoffChar);
  SetEventChar(FEventChar);

  try {
    StartThreads();
  } catch (const std::exception&) {  // the system refused a thread
    // StopThreads copes with threads that were never created, and ReleaseDevice closes the handle
    // and frees the rings, so a failed open leaves nothing behind.
    StopThreads();
    ReleaseDevice();
    FOpening = false;
    FOpenError = win::ERROR_NOT_ENOUGH_MEMORY;
    win::SetLastError(FOpenError);
    return;
  }
  FOpening = false;
  FOpen = true;
  SetDTR(FDTR);
  SetRTS(FRTS);
  // The handler is copied first so it stays alive even if it reassigns OnOpen while running.
  if (const TErrorEvent handler = OnOpen) handler(this, static_cast<int>(win::GetLastError()));
}

void TCommPort::ApplyNextSizes() {
  // The deferred sizes are consumed, so a later open does not apply them again.
  if (FNextInSize) FInSize = *std::exchange(FNextInSize, std::nullopt);
  if (FNextOutSize) FOutSize = *std::exchange(FNextOutSize, std::nullopt);
}

bool TCommPort::AllocateRings() {
  // Checked before allocating so that an oversized ring fails with ERROR_NOT_ENOUGH_MEMORY; a size
  // of 0 allocates an empty ring.
  if (FInSize > kMaxRingSize || FOutSize > kMaxRingSize) {
    win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  try {
    FOutBuf = std::make_unique_for_overwrite<char[]>(FOutSize);
    FInBuf = std::make_unique_for_overwrite<char[]>(FInSize);
  } catch (const std::bad_alloc&) {
    // Frees the ring that did get allocated, so no half pair remains.
    ReleaseRings();
    win::SetLastError(win::ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

void TCommPort::ReleaseRings() {
  FInBuf.reset();
  FOutBuf.reset();
}

// Each wake event is reset just before its thread starts, so a signal left over from the last
// close does not wake it at once.
void TCommPort::StartThreads() {
  FStatusThread = std::make_unique<TStatusThread>(this, FMonitorEvents);
  win::ResetEvent(FReadEvent);
  FReadThread = std::make_unique<TReadThread>(this);
  win::ResetEvent(FWriteEvent);
  FWriteThread = std::make_unique<TWriteThread>(this);
  win::ResetEvent(FDataEvent);
  FReadEventThread = std::make_unique<TReadEventThread>(this);
  win::ResetEvent(FStatusEvent);
  FStatusEventThread = std::make_unique<TStatusEventThread>(this);
}

void TCommPort::ClosePort() {
  // FClosing keeps a handler that re-enters from closing twice or opening mid-close; OnClose runs
  // after both flags are cleared, so it may reopen the port.
  if (!FOpen || FClosing) return;
  FClosing = true;
  StopThreads();
  ReleaseDevice();
  FOpen = false;
  FClosing = false;
  if (const TNotifyEvent handler = OnClose) handler(this);
}

void TCommPort::StopThreads() {
  StopWorkers();
  // Cleared once the status thread can no longer latch them again.
  FCTS = false;
  FDSR = false;
  FDCD = false;
  FRing = false;
  StopNotifier(FReadEventThread, FDataEvent);
  StopNotifier(FStatusEventThread, FStatusEvent);
}

void TCommPort::ReleaseDevice() {
  win::CloseHandle(FHandle);
  FHandle = win::INVALID_HANDLE_VALUE;
  ReleaseRings();
  // The fill counts are reset together with the rings, so they never describe freed memory.
  FInUsed = 0;
  FOutUsed = 0;
}

// Each thread may be missing when an open failed before starting it.
void TCommPort::StopWorkers() {
  if (FStatusThread) {
    // Each thread is marked terminated before it is woken, so on waking it sees the flag and
    // exits; WaitFor joins it before the object is freed.
    FStatusThread->Terminate();
    win::SetCommMask(FHandle, 0);  // ends its pending wait for line events
    FStatusThread->WaitFor();
    FStatusThread.reset();
  }
  if (FReadThread) {
    FReadThread->Terminate();
    win::SetEvent(FReadEvent);
    FReadThread->WaitFor();
    FReadThread.reset();
  }
  if (FWriteThread) {
    FWriteThread->Terminate();
    win::SetEvent(FWriteEvent);  // it first sends what is still queued
    FWriteThread->WaitFor();
    FWriteThread.reset();
  }
}

template <class T>
void TCommPort::StopNotifier(std::unique_ptr<T>& thread, win::HANDLE wake) {
  if (!thread) return;
  thread->Terminate();
  win::SetEvent(wake);
  if (InHandOff(thread.get())) {
    // Its hand-off is running further down this very call stack: waiting for
    // it here would never end. It ends by itself once the hand-off returns.
    FRetired.push_back(std::move(thread));
    return;
  }
  thread->WaitFor();
  thread.reset();
}

bool TCommPort::InHandOff(const TThread* thread) const {
  // FHandOffs works as a stack of nested hand-offs, so a linear search covers every level.
  return std::find(FHandOffs.begin(), FHandOffs.end(), thread) != FHandOffs.end();
}

void TCommPort::CollectRetired(bool all) {
  std::erase_if(FRetired, [&](const std::unique_ptr<TThread>& thread) {
    // With `all` false, threads still running or still inside a hand-off are kept; the destructor
    // passes true to drop them regardless.
    return all || (thread->Finished() && !InHandOff(thread.get()));
  });
}
