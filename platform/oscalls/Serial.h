#pragma once
// Stand-ins for the Win32 serial communication calls, over POSIX termios for
// real devices and over the in-memory fake device of tests.
//
// Device naming: "\\.\COM<n>" opens the path in the environment variable
// COMPORT_COM<n> when set, else the path the program assigned to COM n
// (DeviceNames.h), else /dev/ttyS<n-1>; a fake device installed for COM n
// (FakeSerial.h) takes precedence over all. Opens are exclusive, also across
// processes and for root.
//
// Every handle is overlapped: ReadFile, WriteFile and WaitCommEvent either
// complete at once or return FALSE with ERROR_IO_PENDING, after which
// GetOverlappedResult(..., TRUE) waits. A pending read or write ends when
// the handle is purged in its direction (PURGE_RXABORT, PURGE_TXABORT) and
// any pending operation ends when the handle is closed; it then fails with
// ERROR_OPERATION_ABORTED. SetCommMask (any mask, 0 included) completes a
// pending WaitCommEvent successfully with an empty mask. Events of the mask
// that occur while no wait is pending are reported by the next wait at once.
// Reads have no time-outs: a read completes when its whole count has arrived
// (SetCommTimeouts accepts only all-zero time-outs). A device that goes away
// fails every later call, and its pending operations, with
// ERROR_DEVICE_NOT_CONNECTED. Thread contract: one thread per kind of pending
// operation (one reader, one writer, one event waiter) plus any thread making
// the non-blocking calls; a second pending operation of the same kind fails
// with ERROR_INVALID_PARAMETER.

#include "platform/oscalls/Types.h"

namespace win {

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;

struct OVERLAPPED {
  DWORD Internal = 0;
  DWORD InternalHigh = 0;
  DWORD Offset = 0;
  DWORD OffsetHigh = 0;
  HANDLE hEvent = 0;  // manual-reset event, signalled when the operation completes
};

// Device control block: the members the component reads and writes.
struct DCB {
  DWORD DCBlength = sizeof(DCB);
  DWORD BaudRate = 0;
  DWORD Flags = 0;  // the bit-field word: see the DCB_F* masks below
  WORD wReserved = 0;
  WORD XonLim = 0;
  WORD XoffLim = 0;
  BYTE ByteSize = 0;
  BYTE Parity = 0;
  BYTE StopBits = 0;
  char XonChar = 0;
  char XoffChar = 0;
  char ErrorChar = 0;
  char EofChar = 0;
  char EvtChar = 0;
  WORD wReserved1 = 0;
};

// Bit positions inside DCB::Flags.
inline constexpr DWORD DCB_FBINARY = 1u << 0;
inline constexpr DWORD DCB_FPARITY = 1u << 1;
inline constexpr DWORD DCB_FOUTXCTSFLOW = 1u << 2;
inline constexpr DWORD DCB_FOUTXDSRFLOW = 1u << 3;
inline constexpr unsigned DCB_FDTRCONTROL_SHIFT = 4;  // 2 bits
inline constexpr DWORD DCB_FDSRSENSITIVITY = 1u << 6;
inline constexpr DWORD DCB_FTXCONTINUEONXOFF = 1u << 7;
inline constexpr DWORD DCB_FOUTX = 1u << 8;
inline constexpr DWORD DCB_FINX = 1u << 9;
inline constexpr DWORD DCB_FERRORCHAR = 1u << 10;
inline constexpr DWORD DCB_FNULL = 1u << 11;
inline constexpr unsigned DCB_FRTSCONTROL_SHIFT = 12;  // 2 bits
inline constexpr DWORD DCB_FABORTONERROR = 1u << 14;
inline constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                       RTS_CONTROL_TOGGLE = 3;

inline constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout = 0;
  DWORD ReadTotalTimeoutMultiplier = 0;
  DWORD ReadTotalTimeoutConstant = 0;
  DWORD WriteTotalTimeoutMultiplier = 0;
  DWORD WriteTotalTimeoutConstant = 0;
};

struct COMSTAT {
  DWORD Flags = 0;
  DWORD cbInQue = 0;   // bytes received and not yet read
  DWORD cbOutQue = 0;  // bytes written and not yet sent
};

// ClearCommError error flags.
inline constexpr DWORD CE_RXOVER = 0x0001, CE_OVERRUN = 0x0002, CE_RXPARITY = 0x0004, CE_FRAME = 0x0008,
                       CE_BREAK = 0x0010;

// Line events.
inline constexpr DWORD EV_RXCHAR = 0x0001, EV_RXFLAG = 0x0002, EV_TXEMPTY = 0x0004, EV_CTS = 0x0008,
                       EV_DSR = 0x0010, EV_RLSD = 0x0020, EV_BREAK = 0x0040, EV_ERR = 0x0080,
                       EV_RING = 0x0100;

// PurgeComm flags.
inline constexpr DWORD PURGE_TXABORT = 0x0001, PURGE_RXABORT = 0x0002, PURGE_TXCLEAR = 0x0004,
                       PURGE_RXCLEAR = 0x0008;

// EscapeCommFunction functions.
inline constexpr DWORD SETXOFF = 1, SETXON = 2, SETRTS = 3, CLRRTS = 4, SETDTR = 5, CLRDTR = 6, SETBREAK = 8,
                       CLRBREAK = 9;

// GetCommModemStatus bits.
inline constexpr DWORD MS_CTS_ON = 0x0010, MS_DSR_ON = 0x0020, MS_RING_ON = 0x0040, MS_RLSD_ON = 0x0080;

// Only the arguments the component passes are modelled: read and write
// access, share mode 0, OPEN_EXISTING, FILE_FLAG_OVERLAPPED. A name other than
// "\\.\COM<n>" (n 1..256, no sign or leading zero) fails with
// ERROR_FILE_NOT_FOUND, as does a device that is not there (or not a
// terminal); a device the user may not open with ERROR_ACCESS_DENIED; a port
// that another opener holds, or that another program's lock file names
// (posix/LockFile.h), with ERROR_SHARING_VIOLATION.
HANDLE CreateFileA(const char* name, DWORD desiredAccess, DWORD shareMode, DWORD creationDisposition,
                   DWORD flagsAndAttributes);
BOOL SetupComm(HANDLE device, DWORD inQueue, DWORD outQueue);
BOOL GetCommState(HANDLE device, DCB* dcb);
BOOL SetCommState(HANDLE device, const DCB* dcb);
BOOL SetCommTimeouts(HANDLE device, const COMMTIMEOUTS* timeouts);
BOOL SetCommMask(HANDLE device, DWORD mask);
BOOL WaitCommEvent(HANDLE device, DWORD* mask, OVERLAPPED* overlapped);
BOOL ReadFile(HANDLE device, void* buffer, DWORD count, DWORD* got, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE device, const void* buffer, DWORD count, DWORD* sent, OVERLAPPED* overlapped);
BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* transferred, BOOL wait);
BOOL ClearCommError(HANDLE device, DWORD* errors, COMSTAT* status);
BOOL PurgeComm(HANDLE device, DWORD flags);
BOOL EscapeCommFunction(HANDLE device, DWORD function);
BOOL GetCommModemStatus(HANDLE device, DWORD* status);

}  // namespace win
