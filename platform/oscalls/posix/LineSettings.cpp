/*
 * Converts between a DCB and the kernel's termios2 line settings, and wraps the ioctls that read,
 * write and flush them. Rates go through a table of standard codes, and any other rate uses BOTHER
 * with the exact number in the speed fields. The expected sequence is: DcbToTermios builds a
 * request, WriteTermios sends it, ReadTermios reads it back, and SameLine compares the two with a
 * 3 % rate tolerance. TermiosToDcb then corrects a DCB only where the kernel's settings differ.
 */
#include "platform/oscalls/posix/LineSettings.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>

namespace win::posix {
namespace {

struct RateCode {
  DWORD rate;
  unsigned code;
};
// Searched both ways: by rate when writing settings, by code when reading them back.
constexpr RateCode kRateCodes[] = {
    {50, B50},       {75, B75},         {110, B110},       {134, B134},       {150, B150},
    {200, B200},     {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
    {2400, B2400},   {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600}, {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

unsigned CodeOfRate(DWORD rate) {
  for (const RateCode& entry : kRateCodes)
    if (entry.rate == rate) return entry.code;
  return BOTHER;  // any other rate through the arbitrary-rate interface
}

// A standard code yields its table rate; BOTHER, or a code missing from the table, falls back to
// c_ospeed.
DWORD RateOf(const termios2& settings) {
  const unsigned code = settings.c_cflag & CBAUD;
  if (code != BOTHER)
    for (const RateCode& entry : kRateCodes)
      if (entry.code == code) return entry.rate;
  return settings.c_ospeed;
}

// The tolerance is 3 % of b. Example: a=115200, b=117647 gives a difference of 2447, and 244700 <=
// 352941, so the two rates count as near.
bool NearRate(DWORD a, DWORD b) {
  const long difference = std::labs(static_cast<long>(a) - static_cast<long>(b));
  return difference * 100 <= static_cast<long>(b) * 3;
}

void SetFlag(unsigned& word, unsigned flag, bool on) {
  if (on)
    word |= flag;
  else
    word &= ~flag;
}

// The two-bit RTS control field of Flags, a value from 0 to 3.
DWORD RtsMode(const DCB& dcb) { return (dcb.Flags >> DCB_FRTSCONTROL_SHIFT) & 3; }

// kLineBits are the cflag bits SameLine compares: data size, parity, stop bits and RTS/CTS.
constexpr unsigned kParityBits = PARENB | PARODD | CMSPAR;
constexpr unsigned kLineBits = CSIZE | kParityBits | CSTOPB | CRTSCTS;

}  // namespace

void DcbToTermios(const DCB& dcb, termios2& settings) {
  unsigned& c = settings.c_cflag;
  c &= ~(CBAUD | CIBAUD);  // input rate 0: the same as the output rate
  c |= CodeOfRate(dcb.BaudRate);
  // The exact rate goes into both speed fields, which is where a BOTHER rate is read from.
  settings.c_ispeed = settings.c_ospeed = dcb.BaudRate;

  c &= ~CSIZE;
  // A ByteSize other than 5, 6 or 7 becomes CS8.
  c |= dcb.ByteSize == 5 ? CS5 : dcb.ByteSize == 6 ? CS6 : dcb.ByteSize == 7 ? CS7 : CS8;
  // Parity bits are cleared first, so the switch only sets bits; NOPARITY and unknown values leave
  // parity off.
  c &= ~kParityBits;
  switch (dcb.Parity) {
    case ODDPARITY:
      c |= PARENB | PARODD;
      break;
    case EVENPARITY:
      c |= PARENB;
      break;
    case MARKPARITY:
      // Mark parity is CMSPAR with PARODD; space parity is CMSPAR alone.
      c |= PARENB | CMSPAR | PARODD;
      break;
    case SPACEPARITY:
      c |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  // With 5 data bits the UART's long stop is 1.5 bits, otherwise 2.
  SetFlag(c, CSTOPB, dcb.StopBits != ONESTOPBIT);
  // termios has a single RTS/CTS bit, so either CTS output flow or RTS handshake in the DCB turns
  // it on.
  SetFlag(c, CRTSCTS, (dcb.Flags & DCB_FOUTXCTSFLOW) || RtsMode(dcb) == RTS_CONTROL_HANDSHAKE);

  SetFlag(settings.c_iflag, INPCK, dcb.Flags & DCB_FPARITY);
  SetFlag(settings.c_iflag, IXON, dcb.Flags & DCB_FOUTX);
  SetFlag(settings.c_iflag, IXOFF, dcb.Flags & DCB_FINX);
  settings.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
  settings.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
}

void TermiosToDcb(const termios2& settings, DCB& dcb) {
  const unsigned c = settings.c_cflag;
  const DWORD rate = RateOf(settings);
  // The DCB's rate is kept when the kernel's rate is within 3 %. For example, a requested 115200
  // read back as 115384 stays 115200.
  if (!NearRate(rate, dcb.BaudRate)) dcb.BaudRate = rate;

  const unsigned size = c & CSIZE;
  dcb.ByteSize = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
  if (!(c & PARENB))
    dcb.Parity = NOPARITY;
  else if (c & CMSPAR)
    dcb.Parity = (c & PARODD) ? MARKPARITY : SPACEPARITY;
  else
    dcb.Parity = (c & PARODD) ? ODDPARITY : EVENPARITY;
  // CSTOPB cannot tell 1.5 stop bits from 2. A DCB already asking for more than one keeps its
  // choice; one that said ONESTOPBIT gets 1.5 with 5 data bits and 2 otherwise.
  if (!(c & CSTOPB))
    dcb.StopBits = ONESTOPBIT;
  else if (dcb.StopBits == ONESTOPBIT)
    dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;

  const bool hardware = c & CRTSCTS;
  const bool dcbHardware = (dcb.Flags & DCB_FOUTXCTSFLOW) || RtsMode(dcb) == RTS_CONTROL_HANDSHAKE;
  // Flags change only on a mismatch, so when both sides agree the DCB's own combination of
  // handshake bits is kept.
  if (hardware && !dcbHardware) {
    dcb.Flags |= DCB_FOUTXCTSFLOW;
    dcb.Flags =
        (dcb.Flags & ~(3u << DCB_FRTSCONTROL_SHIFT)) | (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);
  } else if (!hardware && dcbHardware) {
    dcb.Flags &= ~DCB_FOUTXCTSFLOW;
    if (RtsMode(dcb) == RTS_CONTROL_HANDSHAKE)
      dcb.Flags =
          (dcb.Flags & ~(3u << DCB_FRTSCONTROL_SHIFT)) | (RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT);
  }
  const auto setDcbFlag = [&dcb](DWORD flag, bool on) {
    dcb.Flags = on ? dcb.Flags | flag : dcb.Flags & ~flag;
  };
  setDcbFlag(DCB_FBINARY, true);
  setDcbFlag(DCB_FPARITY, settings.c_iflag & INPCK);
  setDcbFlag(DCB_FOUTX, settings.c_iflag & IXON);
  setDcbFlag(DCB_FINX, settings.c_iflag & IXOFF);
  dcb.XonChar = static_cast<char>(settings.c_cc[VSTART]);
  dcb.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
}

void MakeRaw(termios2& settings) {
  settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY | IUCLC | IMAXBEL);
  settings.c_oflag &= ~OPOST;
  settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // HUPCL: the kernel lowers DTR and RTS when the last descriptor closes, also
  // when the program is killed, so no transmitter stays keyed.
  settings.c_cflag |= CREAD | CLOCAL | HUPCL;
  // A read returns once at least one byte is there, with no inter-byte timer.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
}

bool SameLine(const termios2& asked, const termios2& taken) {
  const unsigned inputBits = INPCK | IXON | IXOFF;
  // Only the bits DcbToTermios writes are compared, and the kernel's rate is judged against the
  // asked rate.
  return (asked.c_cflag & kLineBits) == (taken.c_cflag & kLineBits) &&
         (asked.c_iflag & inputBits) == (taken.c_iflag & inputBits) && NearRate(RateOf(taken), RateOf(asked));
}

int ReadTermios(int fd, termios2& settings) { return ioctl(fd, TCGETS2, &settings) == 0 ? 0 : errno; }

int WriteTermios(int fd, const termios2& settings) { return ioctl(fd, TCSETS2, &settings) == 0 ? 0 : errno; }

int FlushQueues(int fd, bool input, bool output) {
  // With neither queue asked for, no ioctl is made and success is returned.
  if (!input && !output) return 0;
  const int which = input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH;
  return ioctl(fd, TCFLSH, which) == 0 ? 0 : errno;
}

}  // namespace win::posix
