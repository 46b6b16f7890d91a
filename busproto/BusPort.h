#pragma once
// The serial port both programs keep for the bus, with its stored settings.

#include <memory>

#include "commport/CommPort.h"

namespace busproto {

// A closed port on COM1 at 1200 bit/s 8N1 with 2 KiB in and 4 KiB out,
// settings applied in the order the component stores them.
std::unique_ptr<TCommPort> MakeBusPort();

}  // namespace busproto
