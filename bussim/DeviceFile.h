#pragma once
// The device file: one meter per line, '#' starts a comment.
//
//   <address> [field=value | flag] ...
//
//   1   dn=7 flow=1000 volume=123456789 hours=12345 deposit=50
//   12  dn=10 error=3
//   30  bytes=00E80339300015CD5B0700320C
//   40  dn=2 flow=8000 moving late=2500 failfirst=2
//
// Readings: bytes=<26 hex digits> (all thirteen data bytes b0..b12), error=<0..255> (b0),
// flow=<0..16639>, hours=<0..16777215> (tenths of an hour), volume=<0..4294967295>,
// volume10m=<0..255> (further units of 10 000 000), deposit=<0..255> (0..10 means deposits),
// dn=<0..15> (the DN code). Unset readings are 0, except deposit, which is 255.
// Faults: silent, late=<ms>, badcrc, wrongaddr, echo, short=<1..8>, extra=<1..64>,
// failfirst=<n>, moving, lateonce=<0..255> (that register answered 700 ms late once, then in time).
// An address may be given on more than one line: those meters all answer a request to it, and
// answers that start together collide on the line, as two meters at one address do.

#include <cstddef>
#include <string>
#include <vector>

#include "meter/Meter.h"

namespace bussim {

struct DeviceFileResult {
  std::vector<meter::Meter> meters;
  std::string error;  // "FILE:LINE: field N 'TEXT': what is wrong"; empty when the file is good; with an
                      // error, no meters
};

// The largest device file read: thousands of meters' lines.
inline constexpr std::size_t kMaxDeviceFileBytes = 1024 * 1024;

// Field text in an error is shown with bytes outside printable ASCII as \xNN.
DeviceFileResult ParseDeviceFile(const std::string& text, const std::string& fileName);
// Refuses what is not a regular file, or is larger than kMaxDeviceFileBytes.
DeviceFileResult LoadDeviceFile(const std::string& path);

}  // namespace bussim
