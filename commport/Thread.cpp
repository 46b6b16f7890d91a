#include "commport/Thread.h"

#include <algorithm>

#include "commport/CommPort.h"
#include "commport/PendingIo.h"
#include "commport/Ring.h"
#include "platform/oscalls/Sync.h"

TReadThread::TReadThread(TCommPort* port) : FPort(port), FComHandle(port->FHandle) {
  FOverlapped.hEvent = win::CreateEventA(win::TRUE, win::FALSE);
  Start();
}

TReadThread::~TReadThread() {
  TerminateAndWait();
  win::CloseHandle(FOverlapped.hEvent);
}

void TReadThread::Execute() {
  while (!Terminated()) {
    if (win::WaitForSingleObject(FPort->FReadEvent, win::INFINITE) != win::WAIT_OBJECT_0) continue;
    Drain();
  }
}

void TReadThread::Drain() {
  for (;;) {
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
    if (!ReadInto(FPort->FInBuf.get() + run.start, count, got) || got == 0) {
      if (Terminated()) return;
      win::Sleep(commport::kRetryPauseMs);
      continue;
    }
    win::EnterCriticalSection(&FPort->FInLock);
    FPort->FInUsed += got;
    win::LeaveCriticalSection(&FPort->FInLock);
    win::SetEvent(FPort->FDataEvent);
  }
}

bool TReadThread::ReadInto(char* destination, win::DWORD count, win::DWORD& got) {
  if (win::ReadFile(FComHandle, destination, count, &got, &FOverlapped)) return true;
  if (win::GetLastError() != win::ERROR_IO_PENDING) return false;
  // The count never exceeds the waiting bytes, so the read normally completes
  // at once; it pends only when a purge emptied the queue meanwhile. A stop
  // then aborts it: what the close would discard anyway.
  return commport::AwaitTransfer(FComHandle, FOverlapped, got, [this] { return Terminated(); },
                                 win::PURGE_RXABORT);
}
