/*
 * Computes the bus CRC-16 bit by bit and builds and checks eight-byte frames. Requests and
 * responses are laid out with their fixed bytes, checksummed over bytes 0..5, and the checksum is
 * written high byte first into bytes 6 and 7, the same order in which ResponseFaults reads it back
 * when testing an answer.
 */
#include "busproto/Frame.h"

namespace busproto {
namespace {

constexpr std::uint16_t kPolynomial = 0x8005;

std::uint16_t CrcStep(std::uint16_t crc, std::uint8_t byte) {
  for (int bit = 7; bit >= 0; --bit) {
    const bool messageBit = ((byte >> bit) & 1u) != 0;
    // Feedback is set when the CRC's top bit and the message bit differ; the shift then XORs in
    // the polynomial, which is the MSB-first, non-reflected form.
    const bool feedback = ((crc & 0x8000u) != 0) != messageBit;
    crc = static_cast<std::uint16_t>(crc << 1);
    if (feedback) crc ^= kPolynomial;
  }
  return crc;
}

std::uint8_t LowByte(std::int32_t value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

std::uint16_t Crc16(std::span<const std::uint8_t> message) {
  // With init 0, an empty message gives 0, and leading zero bytes leave the value unchanged.
  std::uint16_t crc = 0;
  for (std::uint8_t byte : message) crc = CrcStep(crc, byte);
  return crc;
}

std::int32_t FrameCrc(std::uint8_t byte5, std::uint8_t byte4, std::uint8_t byte3, std::uint8_t byte2,
                      std::uint8_t byte1, std::uint8_t byte0) {
  // Puts the reversed arguments back into frame order, byte 0 first, before hashing.
  const std::uint8_t message[] = {byte0, byte1, byte2, byte3, byte4, byte5};
  return Crc16(message);
}

std::int32_t FrameCrcOf(const Frame& f) { return FrameCrc(f[5], f[4], f[3], f[2], f[1], f[0]); }

Frame BuildRequest(std::int32_t address, std::int32_t reg, std::int32_t data) {
  Frame f{LowByte(address), kFunction, kRequestByte2, LowByte(reg), LowByte(data), kRequestByte5, 0, 0};
  const std::int32_t crc = FrameCrcOf(f);
  // FrameCrcOf reads only bytes 0..5, so the zero placeholders in 6 and 7 do not affect the
  // checksum.
  f[6] = static_cast<std::uint8_t>(crc >> 8);
  f[7] = LowByte(crc);
  return f;
}

Frame BuildResponse(std::uint8_t address, std::uint8_t dataHigh, std::uint8_t dataLow) {
  Frame f{address, kFunction, kResponseByte2, dataHigh, dataLow, kResponseByte5, 0, 0};
  const std::int32_t crc = FrameCrcOf(f);
  f[6] = static_cast<std::uint8_t>(crc >> 8);
  f[7] = LowByte(crc);
  return f;
}

unsigned ResponseFaults(const Frame& a, std::int32_t address, bool testAddress) {
  unsigned faults = 0;
  if (testAddress && a[0] != LowByte(address)) faults |= kWrongAddress;
  if (a[1] != kFunction) faults |= kWrongFunction;
  if (a[2] != kResponseByte2) faults |= kNotResponse;
  if (a[5] != kResponseByte5) faults |= kBadTrailer;
  // a[6] * 256 + a[7] is computed as int, so it spans 0..65535, the same range as the CRC.
  if (a[6] * 256 + a[7] != FrameCrcOf(a)) faults |= kBadChecksum;
  return faults;
}

}  // namespace busproto
