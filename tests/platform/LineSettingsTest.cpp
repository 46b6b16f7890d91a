// The translation between a device control block and the kernel's termios2,
// on plain structures.

#include <asm/termbits.h>
#include <gtest/gtest.h>

#include "platform/oscalls/SerialDevice.h"
#include "platform/oscalls/posix/LineSettings.h"

using namespace win;
using win::posix::DcbToTermios;
using win::posix::TermiosToDcb;

namespace {

// Fifteen rates. The first test treats 14400, 56000, 128000 and 256000 as having no standard code,
// so those four must be carried by BOTHER.
constexpr DWORD kRates[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                            19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Starts from InitialDcb and replaces only the four line fields. Flags and the Xon/Xoff characters
// keep their initial values, and ExpectSameLine still compares them.
DCB Line(DWORD rate, BYTE bits, BYTE parity, BYTE stop) {
  DCB dcb = detail::InitialDcb();
  dcb.BaudRate = rate;
  dcb.ByteSize = bits;
  dcb.Parity = parity;
  dcb.StopBits = stop;
  return dcb;
}

// Converts to termios2 and back. `back` starts as a copy of the input, so a field TermiosToDcb
// leaves unwritten survives unchanged. A mismatch then points at a field the translation itself
// lost or altered.
DCB RoundTrip(const DCB& dcb) {
  termios2 settings{};
  DcbToTermios(dcb, settings);
  DCB back = dcb;
  TermiosToDcb(settings, back);
  return back;
}

// Only these seven fields are compared; any other DCB field may differ without failing a case.
void ExpectSameLine(const DCB& a, const DCB& b) {
  EXPECT_EQ(a.BaudRate, b.BaudRate);
  EXPECT_EQ(a.ByteSize, b.ByteSize);
  EXPECT_EQ(a.Parity, b.Parity);
  EXPECT_EQ(a.StopBits, b.StopBits);
  EXPECT_EQ(a.Flags, b.Flags);
  EXPECT_EQ(a.XonChar, b.XonChar);
  EXPECT_EQ(a.XoffChar, b.XoffChar);
}

}  // namespace

// Every rate must reach c_ospeed exactly, with no separate input rate in CIBAUD. A standard rate
// such as 9600 uses its own code, while 14400 must select BOTHER. Each rate must also survive the
// round trip.
TEST(LineSettings, EveryRateGoesThroughAStandardCodeOrTheArbitraryRate) {
  for (DWORD rate : kRates) {
    termios2 settings{};
    DcbToTermios(Line(rate, 8, NOPARITY, ONESTOPBIT), settings);
    EXPECT_EQ(settings.c_ospeed, rate);
    EXPECT_EQ(settings.c_cflag & CIBAUD, 0u);
    const bool standard = rate != 14400 && rate != 56000 && rate != 128000 && rate != 256000;
    EXPECT_EQ((settings.c_cflag & CBAUD) == BOTHER, !standard) << rate;
    ExpectSameLine(RoundTrip(Line(rate, 8, NOPARITY, ONESTOPBIT)), Line(rate, 8, NOPARITY, ONESTOPBIT));
  }
}

// Each case gives the size, parity and stop-bit flags that DcbToTermios must produce. The round
// trip must then restore the block's own codes.
TEST(LineSettings, DataBitsParityAndStopBits) {
  struct Case {
    BYTE bits, parity, stop;
    unsigned cflag;
  };
  const Case cases[] = {
      {5, NOPARITY, ONESTOPBIT, CS5},
      {6, ODDPARITY, ONESTOPBIT, CS6 | PARENB | PARODD},
      {7, EVENPARITY, TWOSTOPBITS, CS7 | PARENB | CSTOPB},
      {8, MARKPARITY, ONESTOPBIT, CS8 | PARENB | PARODD | CMSPAR},
      {8, SPACEPARITY, TWOSTOPBITS, CS8 | PARENB | CMSPAR | CSTOPB},
      {5, NOPARITY, ONE5STOPBITS, CS5 | CSTOPB},
  };
  for (const Case& c : cases) {
    const DCB dcb = Line(1200, c.bits, c.parity, c.stop);
    termios2 settings{};
    DcbToTermios(dcb, settings);
    // Other c_cflag bits are masked off, so only size, parity and stop bits are judged. In the
    // last case, 5 bits with one and a half stop bits becomes CS5 | CSTOPB, and the round trip
    // must give back ONE5STOPBITS.
    EXPECT_EQ(settings.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB), c.cflag);
    ExpectSameLine(RoundTrip(dcb), dcb);
  }
}

// The expected RTS/CTS and XON/XOFF outcomes are stated per case. The round trip compares the
// whole Flags word, so bits with no termios counterpart must come back too.
TEST(LineSettings, FlowControlWordsOfTheComponent) {
  struct Case {
    DWORD flags;
    bool rtscts, ixon, ixoff;
  };
  for (const Case c : {Case{0x0001, false, false, false}, Case{0x1311, false, true, true},
                       Case{0x202D, true, false, false}}) {
    DCB dcb = Line(1200, 8, NOPARITY, ONESTOPBIT);
    dcb.Flags = c.flags;
    termios2 settings{};
    DcbToTermios(dcb, settings);
    EXPECT_EQ((settings.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ((settings.c_iflag & IXON) != 0, c.ixon);
    EXPECT_EQ((settings.c_iflag & IXOFF) != 0, c.ixoff);
    ExpectSameLine(RoundTrip(dcb), dcb);  // DSR flow and DTR handshake stay in the block
  }
}

// `stale` disagrees with `asked` in every line field, yet after TermiosToDcb it must equal
// `asked`. Each compared field is therefore taken from the kernel settings, not from the block
// passed in.
TEST(LineSettings, KernelStateWinsWhereTheBlockSaysOtherwise) {
  termios2 settings{};
  DCB asked = Line(19200, 7, EVENPARITY, TWOSTOPBITS);
  asked.Flags |= DCB_FOUTX;
  asked.XonChar = 1;
  asked.XoffChar = 2;
  DcbToTermios(asked, settings);
  DCB stale = Line(1200, 8, NOPARITY, ONESTOPBIT);
  TermiosToDcb(settings, stale);
  ExpectSameLine(stale, asked);

  settings.c_ospeed = 19250;  // a UART's nearest rate keeps the asked one
  // `kept` asks for 19200, and the kernel reports 19250. The expected result is 19200, the block's
  // own rate.
  DCB kept = asked;
  TermiosToDcb(settings, kept);
  EXPECT_EQ(kept.BaudRate, 19200u);
}
