#pragma once
// TWriteThread: sends the bytes queued in the output ring of its port. Woken
// by FWriteEvent (PutBlock, the hardware handshake restart, the close).
//
// Stop: once woken with its stop flag set, it sends what is still queued.
// It gives up, dropping what is left, when the handshake (ccHard, CTS latched
// off) holds the output back, when a write fails, or when the transfer has
// not finished within the drain budget (DrainBudgetMs).

#include <chrono>
#include <optional>

#include "commport/PendingIo.h"
#include "platform/oscalls/Serial.h"
#include "platform/runtime/Thread.h"

class TCommPort;

class TWriteThread : public TThread {
 public:
  explicit TWriteThread(TCommPort* port);
  ~TWriteThread() override;

  // Time allowed for `bytes` to leave at `baud` once a stop is requested:
  // twice the line time of 11-bit characters, plus two seconds.
  static unsigned long DrainBudgetMs(unsigned long bytes, int baud);

 protected:
  void Execute() override;

 private:
  bool HeldByHandshake() const;
  void SendAfterClearingErrors();
  void SendQueued();
  bool WriteRun(const char* data, win::DWORD count, win::DWORD& sent);
  // True once a stop request has waited long enough for the queued bytes.
  bool StopOverdue();
  void DropQueued();

  win::HANDLE FComHandle;
  TCommPort* FPort;
  commport::OwnedOverlapped FOverlapped;  // its event outlives the thread
  std::optional<std::chrono::steady_clock::time_point> FStopDeadline;
};
