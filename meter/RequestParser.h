#pragma once
// Finds request frames in the bytes heard on the bus. It keeps the last eight
// bytes and reports them when they form a request (function 0x03, request
// markers, correct checksum), so garbage, cut frames and answers of other
// devices are skipped and the next whole request is found again.

#include <cstdint>
#include <optional>

#include "busproto/Frame.h"

namespace meter {

bool IsRequestFrame(const busproto::Frame& frame);

class RequestParser {
 public:
  // Takes one byte; returns the request it completes, if any.
  std::optional<busproto::Frame> Feed(std::uint8_t byte);
  void Reset() { size_ = 0; }

 private:
  busproto::Frame window_{};
  std::size_t size_ = 0;
};

}  // namespace meter
