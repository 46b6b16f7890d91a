#include "commport/Thread.h"

#include <algorithm>

#include "commport/CommPort.h"
#include "commport/PendingIo.h"
#include "commport/Ring.h"
#include "platform/oscalls/Sync.h"

TReadThread::TReadThread(TCommPort* port) : FPort(port), FComHandle(port->FHandle) { Start(); }

TReadThread::~TReadThread() { TerminateAndWait(); }

void TReadThread::Execute() {
  while (!Terminated()) {
    if (win::WaitForSingleObject(FPort->FReadEvent, win::INFINITE) != win::WAIT_OBJECT_0) continue;
    Drain();
  }
}

void TReadThread::Drain() {
  for (;;) {
    win::EnterCriticalSection(&FPort->FInLock);
    const unsigned long flushes = FPort->FInFlushes;
    win::LeaveCriticalSection(&FPort->FInLock);

    win::DWORD errors = 0;
    win::COMSTAT status{};
    // Without a fresh count of waiting bytes a read could wait for bytes that
    // never come, so a failed query ends the drain.
    if (!win::ClearCommError(FComHandle, &errors, &status)) return;
    FPort->NoteLineErrors(errors);

    win::EnterCriticalSection(&FPort->FInLock);
    const unsigned long pos = FPort->FInPos;
    const unsigned long used = FPort->FInUsed;
    win::LeaveCriticalSection(&FPort->FInLock);

    const commport::RingRun run = commport::FreeRun(FPort->FInSize, pos, used);
    const auto count = static_cast<win::DWORD>(std::min<unsigned long>(run.length, status.cbInQue));
    if (count == 0) return;

    win::DWORD got = 0;
    const bool read = ReadInto(FPort->FInBuf.get() + run.start, count, flushes, got);
    // Also the part of a read that a flush or a stop aborted: those bytes came
    // after the flush, and a flush keeps the ring's tail where it was.
    if (got > 0) {
      win::EnterCriticalSection(&FPort->FInLock);
      FPort->FInUsed += got;
      win::LeaveCriticalSection(&FPort->FInLock);
      win::SetEvent(FPort->FDataEvent);
    }
    if (read && got > 0) continue;
    if (Terminated()) return;
    if (!FlushedSince(flushes)) win::Sleep(commport::kRetryPauseMs);
  }
}

bool TReadThread::FlushedSince(unsigned long flushes) const {
  win::EnterCriticalSection(&FPort->FInLock);
  const bool flushed = FPort->FInFlushes != flushes;
  win::LeaveCriticalSection(&FPort->FInLock);
  return flushed;
}

bool TReadThread::ReadInto(char* destination, win::DWORD count, unsigned long flushes, win::DWORD& got) {
  if (win::ReadFile(FComHandle, destination, count, &got, &FOverlapped)) return true;
  if (win::GetLastError() != win::ERROR_IO_PENDING) return false;
  // The count never exceeds the waiting bytes, so the read normally completes
  // at once; it pends only when a purge emptied the queue meanwhile. A flush
  // whose purge came before the read started leaves it waiting for bytes that
  // are gone: abort it at once. A stop aborts it too: what the close would
  // discard anyway.
  if (FlushedSince(flushes)) win::PurgeComm(FComHandle, win::PURGE_RXABORT);
  return commport::AwaitTransfer(
      FComHandle, FOverlapped, got, [this, flushes] { return Terminated() || FlushedSince(flushes); },
      win::PURGE_RXABORT);
}
