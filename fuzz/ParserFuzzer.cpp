// Any bytes on the line: the simulator's request parser reports exactly the
// requests a plain model finds (the last eight bytes since the previous
// request form one), and the meters behind it answer without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bussim/Responder.h"
#include "meter/DemoMeters.h"
#include "meter/RequestParser.h"

namespace {

bool ModelIsRequest(const std::uint8_t* f) {
  const std::uint8_t head[6] = {f[0], f[1], f[2], f[3], f[4], f[5]};
  const std::uint16_t crc = busproto::Crc16(head);
  return f[1] == 0x03 && f[2] == 0x00 && f[5] == 0x01 && f[6] == (crc >> 8) && f[7] == (crc & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  meter::RequestParser parser;
  std::vector<std::uint8_t> sinceLast;
  for (std::size_t i = 0; i < size; ++i) {
    sinceLast.push_back(data[i]);
    const auto found = parser.Feed(data[i]);
    const bool expected = sinceLast.size() >= 8 && ModelIsRequest(&sinceLast[sinceLast.size() - 8]);
    if (found.has_value() != expected) std::abort();
    if (found) {
      for (std::size_t k = 0; k < 8; ++k)
        if ((*found)[k] != sinceLast[sinceLast.size() - 8 + k]) std::abort();
      sinceLast.clear();
    }
  }

  // The same bytes heard by the demo meters, a few at a time, as the line delivers them.
  bussim::Responder responder(meter::DemoMeters(), (size & 1) != 0);
  meter::Duration now{0};
  for (std::size_t i = 0; i < size; i += 3) {
    const std::size_t n = std::min<std::size_t>(3, size - i);
    responder.Heard({data + i, n}, now);
    now += bussim::kByteTime * 3;
    responder.TakeDue(now);
  }
  responder.TakeDue(now + std::chrono::hours(1));
  if (responder.NextDue()) std::abort();
  return 0;
}
