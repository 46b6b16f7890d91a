#include "RecordingLink.h"

#include <algorithm>
#include <cstdio>

namespace doravel::testing {

void RecordingLink::FlushInBuffer() {
  trace_.push_back("flush");
  sinceFlush_.clear();
  if (inner_) inner_->FlushInBuffer();
}

void RecordingLink::SetRTS(bool on) {
  trace_.push_back(on ? "rts on" : "rts off");
  rts_ = on;
  if (inner_) inner_->SetRTS(on);
}

void RecordingLink::PutChar(char c) {
  char text[8];
  std::snprintf(text, sizeof text, "put %02X", static_cast<unsigned char>(c));
  trace_.push_back(text);
  if (open_) {
    sent_.push_back(static_cast<std::uint8_t>(c));
    sinceFlush_.push_back(static_cast<std::uint8_t>(c));
  }
  if (inner_) inner_->PutChar(c);
}

unsigned long RecordingLink::GetBlock(char* destination, unsigned long count) {
  trace_.push_back("get " + std::to_string(count));
  if (inner_) return inner_->GetBlock(destination, count);
  if (!open_ || !answer || sinceFlush_.size() != 8) return 0;
  busproto::Frame request;
  std::copy(sinceFlush_.begin(), sinceFlush_.end(), request.begin());
  const std::vector<std::uint8_t> arrived = answer(request);
  const unsigned long n = std::min<unsigned long>(count, arrived.size());
  std::copy_n(arrived.begin(), n, destination);
  return n;
}

void RecordingLink::SetComNumber(int number) {
  trace_.push_back("com " + std::to_string(number));
  comNumber_ = number;
  open_ = false;
  if (inner_) inner_->SetComNumber(number);
}

void RecordingLink::SetOpen(bool open) {
  trace_.push_back(open ? "open" : "close");
  if (open && openFails) return;
  open_ = open;
  if (inner_) inner_->SetOpen(open);
}

bool RecordingLink::Open() const { return inner_ ? inner_->Open() : open_; }

void RecordingLink::Clear() {
  trace_.clear();
  sent_.clear();
}

}  // namespace doravel::testing
