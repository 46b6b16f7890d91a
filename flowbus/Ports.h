#pragma once
// `flowbus ports`: what COM1 and COM2 stand for, and the serial devices present.

#include <iosfwd>

#include "flowbus/Output.h"

namespace flowbus {

int ListPorts(std::ostream& out, Format format);

}  // namespace flowbus
