#pragma once
// A first-in first-out queue of bytes in one circular block, filled in place:
// a producer asks for free space as at most two runs, writes into them (a
// readv straight from the kernel, say) and commits what it wrote. Not
// thread-safe; its owner locks.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace win::detail {

class ByteQueue {
 public:
  using Runs = std::array<std::span<std::uint8_t>, 2>;

  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // Free space for `count` more bytes, growing the block when it is smaller.
  // The second run is empty unless the space wraps around the block's end.
  Runs Space(std::size_t count) {
    if (size_ + count > storage_.size()) Relayout(size_ + count);
    if (count == 0) return {};
    const std::size_t tail = (head_ + size_) % storage_.size();
    const std::size_t first = std::min(count, storage_.size() - tail);
    return {std::span(storage_.data() + tail, first), std::span(storage_.data(), count - first)};
  }

  // Takes the first `count` bytes of the last Space into the queue.
  void Commit(std::size_t count) { size_ += count; }

  // Moves up to `count` bytes from the front to `out`; returns how many.
  std::size_t Take(std::uint8_t* out, std::size_t count) {
    count = std::min(count, size_);
    if (count == 0) return 0;
    const std::size_t first = std::min(count, storage_.size() - head_);
    std::memcpy(out, storage_.data() + head_, first);
    std::memcpy(out + first, storage_.data(), count - first);
    head_ = (head_ + count) % storage_.size();
    size_ -= count;
    if (size_ == 0) head_ = 0;  // the next fill is one run again
    return count;
  }

  // Whether `value` is among the bytes from position `from` (0: the front) on.
  bool Contains(std::uint8_t value, std::size_t from) const {
    if (from >= size_) return false;
    const std::size_t start = (head_ + from) % storage_.size();
    const std::size_t count = size_ - from;
    const std::size_t first = std::min(count, storage_.size() - start);
    return std::memchr(storage_.data() + start, value, first) != nullptr ||
           (count > first && std::memchr(storage_.data(), value, count - first) != nullptr);
  }

  void Clear() {
    head_ = 0;
    size_ = 0;
  }

 private:
  void Relayout(std::size_t capacity) {
    std::vector<std::uint8_t> bigger(capacity);
    const std::size_t held = size_;
    Take(bigger.data(), held);
    storage_.swap(bigger);
    head_ = 0;
    size_ = held;
  }

  std::vector<std::uint8_t> storage_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace win::detail
