#pragma once
// What the serial tests share: opening a port the way the component does, an
// overlapped record with its own event, and a wait for events that must stay
// pending.

#include <gtest/gtest.h>

#include <string>

#include "platform/oscalls/Serial.h"
#include "platform/oscalls/Sync.h"

namespace serial_test {

inline win::HANDLE OpenCom(const std::string& name) {
  return win::CreateFileA(name.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
                          win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OVERLAPPED);
}

// An overlapped record with its own manual-reset event.
struct Overlapped {
  Overlapped() { record.hEvent = win::CreateEventA(win::TRUE, win::FALSE); }
  ~Overlapped() { win::CloseHandle(record.hEvent); }
  Overlapped(const Overlapped&) = delete;
  Overlapped& operator=(const Overlapped&) = delete;
  // Whether the operation has ended, looking for at most `ms` (0: now).
  bool Signalled(win::DWORD ms = 0) const {
    return win::WaitForSingleObject(record.hEvent, ms) == win::WAIT_OBJECT_0;
  }
  win::OVERLAPPED record;
};

// Starts a wait for events on `port` that must stay pending.
inline void StartPendingWait(win::HANDLE port, Overlapped& o, win::DWORD& mask) {
  ASSERT_FALSE(win::WaitCommEvent(port, &mask, &o.record));
  ASSERT_EQ(win::GetLastError(), win::ERROR_IO_PENDING);
  win::DWORD n = 0;
  ASSERT_FALSE(win::GetOverlappedResult(port, &o.record, &n, win::FALSE));
  ASSERT_EQ(win::GetLastError(), win::ERROR_IO_INCOMPLETE);
}

}  // namespace serial_test
