// Any eight answer bytes, any address, either address rule: the acceptance
// verdict must agree with a plain restatement of the frame rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "busproto/Frame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  busproto::Frame answer{};
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = data[i];
  const std::uint8_t address = data[8];
  const bool testAddress = (data[9] & 1) != 0;

  const bool accepted = busproto::IsAcceptedResponse(answer, address, testAddress);
  const std::uint16_t crc = busproto::Crc16({answer.data(), 6});
  const bool expected = (!testAddress || answer[0] == address) && answer[1] == 0x03 && answer[2] == 0x01 &&
                        answer[5] == 0x00 && answer[6] == (crc >> 8) && answer[7] == (crc & 0xFF);
  if (accepted != expected) std::abort();
  return 0;
}
