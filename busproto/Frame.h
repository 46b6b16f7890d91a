#pragma once
// Bus frames: the 8-byte request and response and their CRC-16 (poly 0x8005,
// init 0, not reflected, no final XOR) over the first six bytes, high byte first.
// Pure functions of bytes: no I/O, no Qt.

#include <array>
#include <cstdint>
#include <span>

namespace busproto {

using Frame = std::array<std::uint8_t, 8>;

inline constexpr std::uint8_t kFunction = 0x03;      // byte 1 of both frames
inline constexpr std::uint8_t kRequestByte2 = 0x00;  // tells a request ...
inline constexpr std::uint8_t kRequestByte5 = 0x01;
inline constexpr std::uint8_t kResponseByte2 = 0x01;  // ... from a response
inline constexpr std::uint8_t kResponseByte5 = 0x00;
inline constexpr int kAddressChangeRegister = 13;

// The bus CRC-16 over any message, bit by bit, most significant bit first.
std::uint16_t Crc16(std::span<const std::uint8_t> message);

// Checksum of frame bytes 0..5, passed in reverse frame order (byte 5 first).
// The result always lies in 0..65535.
std::int32_t FrameCrc(std::uint8_t byte5, std::uint8_t byte4, std::uint8_t byte3, std::uint8_t byte2,
                      std::uint8_t byte1, std::uint8_t byte0);

// Checksum of bytes 0..5 of a frame, in frame order.
std::int32_t FrameCrcOf(const Frame& frame);

// The request for a register; only the low 8 bits of each argument go on the wire.
Frame BuildRequest(std::int32_t address, std::int32_t reg, std::int32_t data);

// The acceptance tests of a response, one bit per failed test.
enum ResponseFault : unsigned {
  kWrongAddress = 1u << 0,   // byte 0 differs from the request's address
  kWrongFunction = 1u << 1,  // byte 1 is not 0x03
  kNotResponse = 1u << 2,    // byte 2 is not 0x01
  kBadTrailer = 1u << 3,     // byte 5 is not 0x00
  kBadChecksum = 1u << 4,    // bytes 6,7 differ from the checksum of bytes 0..5
};

// Faults of an answer to a request sent to `address` (low 8 bits compared);
// 0 means accepted. The address test is skipped when testAddress is false.
unsigned ResponseFaults(const Frame& answer, std::int32_t address, bool testAddress);

inline bool IsAcceptedResponse(const Frame& answer, std::int32_t address, bool testAddress) {
  return ResponseFaults(answer, address, testAddress) == 0;
}

// A well-formed response from `address` carrying the two data bytes.
Frame BuildResponse(std::uint8_t address, std::uint8_t dataHigh, std::uint8_t dataLow);

}  // namespace busproto
