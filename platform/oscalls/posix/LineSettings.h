#pragma once
// Line settings in the kernel's own terminal structure, termios2, which
// carries arbitrary rates (BOTHER): the translation between it and a device
// control block, and the few ioctls that read and write it. The kernel's
// <asm/termbits.h> and the C library's <termios.h> define the same names, so
// files that include this header's implementation side never include
// <termios.h>; callers only see the structure declared.

#include "platform/oscalls/Serial.h"

struct termios2;

namespace win::posix {

// Writes the members of dcb that termios expresses (rate, data bits, parity,
// stop bits, parity checking, RTS/CTS and XON/XOFF flow control, XON/XOFF
// characters); the other members stay with the caller.
void DcbToTermios(const DCB& dcb, termios2& settings);
// Corrects dcb where the kernel's settings say something else. Members that
// termios cannot express, and choices it cannot tell apart (1.5 or 2 stop
// bits, which handshake bits asked for RTS/CTS), keep dcb's value.
void TermiosToDcb(const termios2& settings, DCB& dcb);
// Raw, byte-transparent input and output; the receiver is on, modem control
// lines do not hang the line up, and the last close lowers DTR and RTS.
void MakeRaw(termios2& settings);
// Whether the kernel took the settings as asked (a rate within 3 %).
bool SameLine(const termios2& asked, const termios2& taken);

// Each returns 0 or the errno of the failure.
int ReadTermios(int fd, termios2& settings);
int WriteTermios(int fd, const termios2& settings);
int FlushQueues(int fd, bool input, bool output);

}  // namespace win::posix
