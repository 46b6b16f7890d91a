/*
 * Simulates one meter's side of the bus. Hear filters by address, counts the request, updates
 * moving readings, then applies the silence and fail-first faults. Answer picks the register's
 * bytes, and Shape distorts the frame according to the faults. The first time a request is heard
 * anchors the moving readings, and SetBytes clears it so the motion starts over from the new
 * bytes.
 */
#include "meter/Meter.h"

#include <algorithm>

#include "meter/MovingReadings.h"

namespace meter {

using busproto::Frame;

Meter::Meter(std::uint8_t address, const DataBytes& bytes, const Faults& faults)
    : address_(address), bytes_(bytes), startBytes_(bytes), faults_(faults) {}

void Meter::SetBytes(const DataBytes& bytes) {
  bytes_ = bytes;
  startBytes_ = bytes;
  firstHeard_.reset();
}

std::optional<Reply> Meter::Hear(const Frame& request, Duration now) {
  if (request[0] != address_) return std::nullopt;
  ++requestsHeard_;
  if (!firstHeard_) firstHeard_ = now;
  if (faults_.moving) bytes_ = MovedReadings(startBytes_, now - *firstHeard_);

  // requestsHeard_ is already incremented here, so with failFirst = 2 requests 1 and 2 go
  // unanswered and request 3 is the first answered.
  if (faults_.silent || requestsHeard_ <= faults_.failFirst) return std::nullopt;  // as if not heard
  const Frame answer = Answer(request[3], request[4]);
  Reply reply{Shape(request, answer), faults_.lateBy.value_or(kTurnaround), faults_.lateBy.has_value()};
  // Only the first request to that register gets lateOnceBy; later ones fall back to the normal
  // delay.
  if (faults_.lateOnceOn == request[3] && !lateOnceDone_) {
    lateOnceDone_ = true;
    reply.delay = faults_.lateOnceBy;
    reply.late = true;
  }
  return reply;
}

Frame Meter::Answer(std::uint8_t reg, std::uint8_t data) {
  if (reg == busproto::kAddressChangeRegister) {
    address_ = data;  // answers from its new address
    return busproto::BuildResponse(address_, 0, data);
  }
  if (reg == 0) return busproto::BuildResponse(address_, 0, bytes_[0]);
  if (reg < bytes_.size()) {
    const std::uint8_t high = reg + 1u < bytes_.size() ? bytes_[reg + 1u] : 0;
    return busproto::BuildResponse(address_, high, bytes_[reg]);
  }
  return busproto::BuildResponse(address_, 0, 0);
}

std::vector<std::uint8_t> Meter::Shape(const Frame& request, Frame answer) const {
  if (faults_.echo) answer = request;
  if (faults_.wrongAddress)
    answer = busproto::BuildResponse(static_cast<std::uint8_t>(answer[0] + 1), answer[3], answer[4]);
  if (faults_.garbledChecksum) answer[7] = static_cast<std::uint8_t>(~answer[7]);

  std::vector<std::uint8_t> bytes(answer.begin(), answer.end());
  const auto missing = static_cast<std::size_t>(std::max(0, faults_.missingBytes));
  // The count is clamped so that a missingBytes larger than the frame yields an empty answer
  // instead of underflowing the size.
  bytes.resize(bytes.size() - std::min(missing, bytes.size()));
  for (int i = 0; i < faults_.extraBytes; ++i) bytes.push_back(static_cast<std::uint8_t>(0xA5 + i));
  return bytes;
}

}  // namespace meter
