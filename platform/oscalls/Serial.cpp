// The serial calls: find the device behind the handle and hand the call on.

#include "platform/oscalls/Serial.h"

#include <utility>

#include "platform/oscalls/DeviceNames.h"
#include "platform/oscalls/SerialDevice.h"

namespace win {
namespace {

using detail::DeviceCall;
using detail::SerialDevice;

// Runs `call` on the device behind `handle`; `failed` clears the out
// parameters when the device refuses the call before it starts.
template <class Call, class Failed>
BOOL OnDevice(HANDLE handle, DeviceCall kind, DWORD arg, Call&& call, Failed&& failed) {
  // Lookup uses a dynamic cast, so a live handle to an object that is not a serial device (an
  // event, say) also fails here with ERROR_INVALID_HANDLE.
  const std::shared_ptr<SerialDevice> device = detail::Lookup<SerialDevice>(handle);
  if (!device) {
    failed();
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Called runs without the device mutex. A nonzero return refuses the call before the device
  // acts, and the out parameters are cleared just as for a bad handle.
  if (const DWORD refusal = device->Called(kind, arg)) {
    failed();
    SetLastError(refusal);
    return FALSE;
  }
  // The call's last error is saved before AfterCall and restored after it, so nothing AfterCall
  // does can change the error the caller reads. The result is passed on unchanged.
  const BOOL result = call(*device);
  const DWORD error = GetLastError();
  device->AfterCall();
  SetLastError(error);
  return result;
}

// Overload for calls with no out parameter to clear on refusal: the failure action does nothing.
template <class Call>
BOOL OnDevice(HANDLE handle, DeviceCall kind, DWORD arg, Call&& call) {
  return OnDevice(handle, kind, arg, std::forward<Call>(call), [] {});
}

std::shared_ptr<SerialDevice> OpenCom(int comNumber) {
  // An installed override opener wins over every path, and whatever it returns, null included, is
  // the result.
  if (const detail::DeviceOpener opener = detail::FindComOverride(comNumber)) return opener();
  const std::optional<std::string> path = detail::ComDevicePath(comNumber);
  // No path for this COM number, so the open fails as if the device were not there.
  if (!path) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return detail::OpenTerminalDevice(*path);
}

}  // namespace

HANDLE CreateFileA(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                   DWORD flagsAndAttributes) {
  // The name is checked before the other arguments, so a wrong name with wrong flags reports
  // ERROR_FILE_NOT_FOUND, not ERROR_INVALID_PARAMETER.
  const std::optional<int> comNumber = detail::ParseComName(name);
  if (!comNumber) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Only what the serial device supports: exclusive, overlapped, read and write.
  if (desiredAccess != (GENERIC_READ | GENERIC_WRITE) || shareMode != 0 ||
      creationDisposition != OPEN_EXISTING || !(flagsAndAttributes & FILE_FLAG_OVERLAPPED)) {
    // For example, shareMode 1 or flags without FILE_FLAG_OVERLAPPED fail here even for a port
    // that exists, before any device is opened.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<SerialDevice> device = OpenCom(*comNumber);
  // A null device leaves the last error as OpenCom left it.
  if (!device) return INVALID_HANDLE_VALUE;
  // The handle table takes shared ownership: the device lives until CloseHandle removes it and no
  // running call still holds it.
  return detail::InsertHandle(std::move(device));
}

BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue) {
  // inQueue is what Called receives as its argument, so a recording device sees the input size but
  // not outQueue.
  return OnDevice(device, DeviceCall::SetupComm, inQueue,
                  [&](SerialDevice& d) { return d.SetupComm(inQueue, outQueue); });
}

BOOL GetCommState(HANDLE device, DCB* dcb) {
  return OnDevice(device, DeviceCall::GetCommState, 0, [&](SerialDevice& d) { return d.GetCommState(dcb); });
}

BOOL SetCommState(HANDLE device, const DCB* dcb) {
  return OnDevice(device, DeviceCall::SetCommState, 0, [&](SerialDevice& d) { return d.SetCommState(dcb); });
}

BOOL SetCommTimeouts(HANDLE device, const COMMTIMEOUTS* timeouts) {
  return OnDevice(device, DeviceCall::SetCommTimeouts, 0,
                  [&](SerialDevice& d) { return d.SetCommTimeouts(timeouts); });
}

BOOL SetCommMask(HANDLE device, DWORD mask) {
  return OnDevice(device, DeviceCall::SetCommMask, mask,
                  [&](SerialDevice& d) { return d.SetCommMask(mask); });
}

BOOL WaitCommEvent(HANDLE device, DWORD* mask, OVERLAPPED* overlapped) {
  return OnDevice(device, DeviceCall::WaitCommEvent, 0,
                  [&](SerialDevice& d) { return d.WaitCommEvent(mask, overlapped); });
}

BOOL ReadFile(HANDLE device, void* buffer, DWORD count, DWORD* got, OVERLAPPED* overlapped) {
  return OnDevice(
      device, DeviceCall::ReadFile, count,
      [&](SerialDevice& d) { return d.ReadFile(buffer, count, got, overlapped); },
      [&] {
        // Clears the byte count on a bad handle or a refused call; once the call reaches the
        // device, SerialDevice::ReadFile clears it itself.
        if (got) *got = 0;
      });
}

BOOL WriteFile(HANDLE device, const void* buffer, DWORD count, DWORD* sent, OVERLAPPED* overlapped) {
  return OnDevice(
      device, DeviceCall::WriteFile, count,
      [&](SerialDevice& d) { return d.WriteFile(buffer, count, sent, overlapped); },
      [&] {
        if (sent) *sent = 0;
      });
}

BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait) {
  // This goes through the same handle lookup, so once CloseHandle has removed the handle a result
  // can no longer be collected: the call fails with ERROR_INVALID_HANDLE before reaching the
  // device.
  return OnDevice(
      device, DeviceCall::GetOverlappedResult, 0,
      [&](SerialDevice& d) { return d.GetOverlappedResult(overlapped, transferred, wait); },
      [&] {
        if (transferred) *transferred = 0;
      });
}

BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* status) {
  return OnDevice(device, DeviceCall::ClearCommError, 0,
                  [&](SerialDevice& d) { return d.ClearCommError(errors, status); });
}

BOOL PurgeComm(HANDLE device, DWORD flags) {
  return OnDevice(device, DeviceCall::PurgeComm, flags, [&](SerialDevice& d) { return d.PurgeComm(flags); });
}

BOOL EscapeCommFunction(HANDLE device, DWORD function) {
  return OnDevice(device, DeviceCall::EscapeCommFunction, function,
                  [&](SerialDevice& d) { return d.EscapeCommFunction(function); });
}

BOOL GetCommModemStatus(HANDLE device, DWORD* status) {
  return OnDevice(device, DeviceCall::GetCommModemStatus, 0,
                  [&](SerialDevice& d) { return d.GetCommModemStatus(status); });
}

}  // namespace win
