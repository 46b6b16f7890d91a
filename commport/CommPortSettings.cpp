// TCommPort: line settings and the device control block.

#include <algorithm>
#include <array>

#include "commport/CommPort.h"
#include "platform/oscalls/Sync.h"
#include "platform/runtime/Application.h"

namespace {

// The index is the TBaudRate ordinal, so GetBaud and SetBaud map both ways, e.g. ordinal 6 ↔ 9600.
constexpr std::array<win::DWORD, 15> kBaudRates = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                                                   19200, 38400, 56000, 57600, 115200, 128000, 256000};

// The DCB bit-field word of each flow-control mode; every field not set is 0.
constexpr win::DWORD FlagsWord(TComControl control) {
  using namespace win;
  // Each DTR and RTS control mode is shifted into its bit-field of the word; the static_assert
  // below pins the three words at compile time.
  switch (control) {
    case ccSoft:
      return DCB_FBINARY | (DTR_CONTROL_ENABLE << DCB_FDTRCONTROL_SHIFT) | DCB_FOUTX | DCB_FINX |
             (RTS_CONTROL_ENABLE << DCB_FRTSCONTROL_SHIFT);
    case ccHard:
      return DCB_FBINARY | DCB_FOUTXCTSFLOW | DCB_FOUTXDSRFLOW |
             (DTR_CONTROL_HANDSHAKE << DCB_FDTRCONTROL_SHIFT) |
             (RTS_CONTROL_HANDSHAKE << DCB_FRTSCONTROL_SHIFT);
    case ccNone:
    default:
      return DCB_FBINARY;
  }
}
static_assert(FlagsWord(ccNone) == 0x0001 && FlagsWord(ccSoft) == 0x1311 && FlagsWord(ccHard) == 0x202D);

}  // namespace

// Reads the driver's current DCB into FDCB, lets `write` change its one field and writes the block
// back, so the other fields keep the device's values; on a disabled port only the caller's own
// field is recorded.
void TCommPort::ApplyToDevice(const std::function<void(win::DCB&)>& write) {
  if (!IsEnabled()) return;
  win::GetCommState(FHandle, &FDCB);
  write(FDCB);
  win::SetCommState(FHandle, &FDCB);
}

// An ordinal past the table gives 0.
int TCommPort::GetBaud() const {
  return FBaudRate < kBaudRates.size() ? static_cast<int>(kBaudRates[FBaudRate]) : 0;
}

// Only an exact table entry is accepted: 9600 finds index 6 and goes through SetBaudRate, while
// 9601 or any rate ≤ 0 leaves the setting as it was.
void TCommPort::SetBaud(int rate) {
  const auto match = std::find(kBaudRates.begin(), kBaudRates.end(), static_cast<win::DWORD>(rate));
  if (rate <= 0 || match == kBaudRates.end()) return;
  SetBaudRate(static_cast<TBaudRate>(match - kBaudRates.begin()));
}

void TCommPort::SetBaudRate(TBaudRate rate) {
  FBaudRate = rate;
  ApplyToDevice([this](win::DCB& dcb) { dcb.BaudRate = static_cast<win::DWORD>(GetBaud()); });
}

void TCommPort::SetParity(TParity parity) {
  FParity = parity;
  ApplyToDevice([this](win::DCB& dcb) { dcb.Parity = FParity; });
}

void TCommPort::SetStopBits(TStopBits stopBits) {
  FStopBits = stopBits;
  ApplyToDevice([this](win::DCB& dcb) { dcb.StopBits = FStopBits; });
  BitsWarning();
}

// Anything outside 5..8 becomes 8, e.g. 4 → 8.
void TCommPort::SetDataBits(unsigned short dataBits) {
  FDataBits = (dataBits < 5 || dataBits > 8) ? 8 : dataBits;
  ApplyToDevice([this](win::DCB& dcb) { dcb.ByteSize = static_cast<win::BYTE>(FDataBits); });
  BitsWarning();
}

// The whole Flags word is replaced, so every DCB bit-field not named by the mode becomes 0; the
// lambda captures the mode by value.
void TCommPort::SetComControl(TComControl control) {
  FControl = control;
  ApplyToDevice([control](win::DCB& dcb) { dcb.Flags = FlagsWord(control); });
  // Output that the hardware handshake held back may go now.
  if (FWriteThread && FOutUsed > 0) win::SetEvent(FWriteEvent);
}

void TCommPort::SetXonLim(unsigned short limit) {
  FXonLim = limit;
  ApplyToDevice([this](win::DCB& dcb) { dcb.XonLim = FXonLim; });
}

// Clamped to the input ring size and to 65535 so it fits the field, e.g. FInSize 4096 and limit
// 5000 give 4096.
void TCommPort::SetXoffLim(unsigned short limit) {
  const unsigned long cap = std::min<unsigned long>(FInSize, 65535);
  FXoffLim = static_cast<unsigned short>(std::min<unsigned long>(limit, cap));
  ApplyToDevice([this](win::DCB& dcb) { dcb.XoffLim = FXoffLim; });
}

void TCommPort::SetXonChar(unsigned char c) {
  FXonChar = c;
  ApplyToDevice([this](win::DCB& dcb) { dcb.XonChar = static_cast<char>(FXonChar); });
}

void TCommPort::SetXoffChar(unsigned char c) {
  FXoffChar = c;
  ApplyToDevice([this](win::DCB& dcb) { dcb.XoffChar = static_cast<char>(FXoffChar); });
}

void TCommPort::SetEventChar(unsigned char c) {
  FEventChar = c;
  ApplyToDevice([this](win::DCB& dcb) { dcb.EvtChar = static_cast<char>(FEventChar); });
}

// Runs after data bits or stop bits change and only warns: the combination has already been
// written to the device.
void TCommPort::BitsWarning() {
  const char* text = nullptr;
  if (FDataBits == 5 && FStopBits == sb2_0) {
    text = "Invalid combination (5 data bits with 2 stop bits)";
  } else if (FDataBits != 5 && FStopBits == sb1_5) {
    text = "Invalid combination (6,7 or 8 data bits with 1.5 stop bits)";
  }
  if (text) fw::Application().MessageBox(text, "COM port warning", fw::MB_OK | fw::MB_ICONEXCLAMATION);
}
