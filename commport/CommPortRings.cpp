// TCommPort: the caller's side of the two ring buffers.

#include <algorithm>
#include <cstring>

#include "commport/CommPort.h"
#include "commport/Ring.h"

unsigned long TCommPort::PutBlock(const char* data, unsigned long count) {
  if (!IsEnabled()) return 0;
  win::EnterCriticalSection(&FOutLock);
  const unsigned long pos = FOutPos;
  const unsigned long used = FOutUsed;
  win::LeaveCriticalSection(&FOutLock);

  const commport::RingPieces pieces = commport::PlanPut(FOutSize, pos, used, count);
  if (pieces.Total() == 0) return 0;
  std::memcpy(FOutBuf.get() + pieces.at, data, pieces.first);
  if (pieces.second > 0) std::memcpy(FOutBuf.get(), data + pieces.first, pieces.second);

  win::EnterCriticalSection(&FOutLock);
  FOutUsed += pieces.Total();
  win::LeaveCriticalSection(&FOutLock);
  win::SetEvent(FWriteEvent);
  return pieces.Total();
}

unsigned long TCommPort::PutChar(char c) { return PutBlock(&c, 1); }

unsigned long TCommPort::PutString(const char* text) {
  const unsigned long length = std::strlen(text);
  return length > 0 ? PutBlock(text, length) : 0;
}

unsigned long TCommPort::GetBlock(char* destination, unsigned long count) {
  if (!IsEnabled() || FInUsed == 0) return 0;
  win::EnterCriticalSection(&FInLock);
  const unsigned long pos = FInPos;
  const unsigned long used = FInUsed;
  win::LeaveCriticalSection(&FInLock);

  const commport::RingPieces pieces = commport::PlanTake(FInSize, pos, used, count);
  if (pieces.first > 0) std::memcpy(destination, FInBuf.get() + pieces.at, pieces.first);
  if (pieces.second > 0) std::memcpy(destination + pieces.first, FInBuf.get(), pieces.second);

  win::EnterCriticalSection(&FInLock);
  FInUsed -= pieces.Total();
  FInPos = commport::Advance(FInSize, FInPos, pieces.Total());
  win::LeaveCriticalSection(&FInLock);
  // Also after taking nothing: space may have been waiting to be noticed.
  win::SetEvent(FReadEvent);
  return pieces.Total();
}

char TCommPort::GetChar() {
  char c = 0;
  if (FInUsed > 0) GetBlock(&c, 1);
  return c;
}

bool TCommPort::CharReady() const { return FInUsed > 0; }

unsigned long TCommPort::GetInBuffUsed() const { return FInUsed; }

unsigned long TCommPort::GetInBuffFree() {
  win::EnterCriticalSection(&FInLock);
  const unsigned long free = FInSize - FInUsed;
  win::LeaveCriticalSection(&FInLock);
  return free;
}

unsigned long TCommPort::GetOutBuffUsed() const { return FOutUsed; }

unsigned long TCommPort::GetOutBuffFree() {
  win::EnterCriticalSection(&FOutLock);
  const unsigned long free = FOutSize - FOutUsed;
  win::LeaveCriticalSection(&FOutLock);
  return free;
}

int TCommPort::GetOutQueCount() {
  if (!IsEnabled()) return 0;
  win::DWORD errors = 0;
  win::COMSTAT status{};
  if (!win::ClearCommError(FHandle, &errors, &status)) return 0;
  NoteLineErrors(errors);
  return static_cast<int>(status.cbOutQue);
}

void TCommPort::FlushInBuffer() {
  // Counted before the purge: a read that the purge cannot abort yet, because
  // the read thread has yet to start it, sees the count change instead.
  win::EnterCriticalSection(&FInLock);
  ++FInFlushes;
  win::LeaveCriticalSection(&FInLock);
  if (IsEnabled()) win::PurgeComm(FHandle, win::PURGE_RXABORT | win::PURGE_RXCLEAR);
  // Discard by moving the position past the held bytes: a block the read
  // thread is storing right now lands at the old tail, which stays the tail.
  win::EnterCriticalSection(&FInLock);
  if (FInUsed > 0) FInPos = commport::Advance(FInSize, FInPos, FInUsed);
  FInUsed = 0;
  win::LeaveCriticalSection(&FInLock);
}

void TCommPort::FlushOutBuffer() {
  if (IsEnabled()) win::PurgeComm(FHandle, win::PURGE_TXABORT | win::PURGE_TXCLEAR);
  win::EnterCriticalSection(&FOutLock);
  win::ResetEvent(FWriteEvent);
  if (FOutUsed > 0) FOutPos = commport::Advance(FOutSize, FOutPos, FOutUsed);
  FOutUsed = 0;
  ++FOutFlushes;
  win::LeaveCriticalSection(&FOutLock);
}
