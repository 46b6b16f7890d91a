#include "commport/Thwrite.h"

#include <algorithm>
#include <limits>

#include "commport/CommPort.h"
#include "commport/PendingIo.h"
#include "commport/Ring.h"
#include "platform/oscalls/Sync.h"

TWriteThread::TWriteThread(TCommPort* port) : FComHandle(port->FHandle), FPort(port) { Start(); }

TWriteThread::~TWriteThread() { TerminateAndWait(); }

unsigned long TWriteThread::DrainBudgetMs(unsigned long bytes, int baud) {
  constexpr unsigned long kBitsPerChar = 11;  // start, 8 data, parity, stop: the longest frame
  const unsigned long rate = baud > 0 ? static_cast<unsigned long>(baud) : 110;
  return 2 * (bytes * kBitsPerChar * 1000 / rate) + 2000;
}

bool TWriteThread::HeldByHandshake() const { return FPort->FControl == ccHard && !FPort->FCTS; }

void TWriteThread::Execute() {
  while (!Terminated()) {
    if (win::WaitForSingleObject(FPort->FWriteEvent, win::INFINITE) != win::WAIT_OBJECT_0) continue;
    if (FPort->FOutUsed == 0) {
      // Reset before the second look, so a PutBlock in between still wakes us.
      win::ResetEvent(FPort->FWriteEvent);
      if (FPort->FOutUsed == 0) continue;
    }
    if (HeldByHandshake()) {
      if (Terminated()) break;
      // Sleep until the status thread's restart signal, PutBlock or the close;
      // reset first and look again, as for the empty ring.
      win::ResetEvent(FPort->FWriteEvent);
      if (HeldByHandshake()) continue;
    }
    SendAfterClearingErrors();
  }
  // A stop that came before the loop first ran must still send what is queued.
  if (FPort->FOutUsed > 0 && !HeldByHandshake()) SendAfterClearingErrors();
}

void TWriteThread::SendAfterClearingErrors() {
  win::DWORD errors = 0;
  win::COMSTAT status{};
  if (win::ClearCommError(FComHandle, &errors, &status)) FPort->NoteLineErrors(errors);
  SendQueued();
}

void TWriteThread::SendQueued() {
  while (FPort->FOutUsed > 0) {
    win::EnterCriticalSection(&FPort->FOutLock);
    const unsigned long pos = FPort->FOutPos;
    const unsigned long used = FPort->FOutUsed;
    const unsigned long flushes = FPort->FOutFlushes;
    win::LeaveCriticalSection(&FPort->FOutLock);

    const commport::RingRun run = commport::QueuedRun(FPort->FOutSize, pos, used);
    const auto count =
        static_cast<win::DWORD>(std::min<unsigned long>(run.length, std::numeric_limits<win::DWORD>::max()));
    win::DWORD sent = 0;
    if (!WriteRun(FPort->FOutBuf.get() + run.start, count, sent) || sent == 0) {
      if (Terminated()) {
        DropQueued();
        return;
      }
      win::Sleep(commport::kRetryPauseMs);
      continue;
    }
    win::EnterCriticalSection(&FPort->FOutLock);
    // A flush since the snapshot has already taken these bytes off the ring.
    if (flushes == FPort->FOutFlushes) {
      FPort->FOutUsed -= std::min<unsigned long>(sent, FPort->FOutUsed);
      FPort->FOutPos = commport::Advance(FPort->FOutSize, FPort->FOutPos, sent);
    }
    win::LeaveCriticalSection(&FPort->FOutLock);
  }
}

bool TWriteThread::WriteRun(const char* data, win::DWORD count, win::DWORD& sent) {
  if (win::WriteFile(FComHandle, data, count, &sent, &FOverlapped)) return true;
  if (win::GetLastError() != win::ERROR_IO_PENDING) return false;
  return commport::AwaitTransfer(
      FComHandle, FOverlapped, sent, [this] { return Terminated() && (HeldByHandshake() || StopOverdue()); },
      win::PURGE_TXABORT | win::PURGE_TXCLEAR);
}

bool TWriteThread::StopOverdue() {
  const auto now = std::chrono::steady_clock::now();
  if (!FStopDeadline) {
    FStopDeadline = now + std::chrono::milliseconds(DrainBudgetMs(FPort->FOutUsed, FPort->GetBaud()));
  }
  return now >= *FStopDeadline;
}

void TWriteThread::DropQueued() {
  win::EnterCriticalSection(&FPort->FOutLock);
  FPort->FOutPos = commport::Advance(FPort->FOutSize, FPort->FOutPos, FPort->FOutUsed);
  FPort->FOutUsed = 0;
  win::LeaveCriticalSection(&FPort->FOutLock);
}
