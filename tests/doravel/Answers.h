#pragma once
// Answers a device may send, well-formed or spoilt in one byte.

#include <cstdint>
#include <vector>

#include "busproto/Frame.h"

namespace doravel::testing {

inline std::vector<std::uint8_t> Bytes(const busproto::Frame& frame) { return {frame.begin(), frame.end()}; }

// A well-formed answer from `address`.
inline std::vector<std::uint8_t> AnswerFrom(std::uint8_t address) {
  return Bytes(busproto::BuildResponse(address, 0x00, 0x00));
}

// `frame` with one of bytes 0..5 changed and its checksum made right again.
inline busproto::Frame WithByte(busproto::Frame frame, int index, std::uint8_t value) {
  frame[static_cast<std::size_t>(index)] = value;
  const std::int32_t crc = busproto::FrameCrcOf(frame);
  frame[6] = static_cast<std::uint8_t>(crc >> 8);
  frame[7] = static_cast<std::uint8_t>(crc & 0xFF);
  return frame;
}

}  // namespace doravel::testing
