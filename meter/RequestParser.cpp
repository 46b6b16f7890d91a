/*
 * Feed slides an eight-byte window along the incoming bytes and reports it only when all eight
 * match a request. After a match the window empties, so no byte of a reported frame starts
 * another.
 */
#include "meter/RequestParser.h"

#include <algorithm>

namespace meter {

bool IsRequestFrame(const busproto::Frame& f) {
  return f[1] == busproto::kFunction && f[2] == busproto::kRequestByte2 && f[5] == busproto::kRequestByte5 &&
         f[6] * 256 + f[7] == busproto::FrameCrcOf(f);
}

std::optional<busproto::Frame> RequestParser::Feed(std::uint8_t byte) {
  if (size_ == window_.size()) {
    std::shift_left(window_.begin(), window_.end(), 1);
    --size_;
  }
  window_[size_++] = byte;
  if (size_ < window_.size() || !IsRequestFrame(window_)) return std::nullopt;
  size_ = 0;
  return window_;
}

}  // namespace meter
