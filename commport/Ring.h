#pragma once
// Index arithmetic of the two ring buffers, as pure functions of a snapshot
// (size, position, count). The held bytes lie at position, position + 1, ...
// modulo size; the free region starts at the tail, (position + count) modulo
// size. Every function copes with a size of 0 (nothing ever fits).

#include <algorithm>

namespace commport {

// Where a copy goes: `first` bytes at `at`, then `second` bytes at index 0.
struct RingPieces {
  unsigned long at = 0;
  unsigned long first = 0;
  unsigned long second = 0;
  unsigned long Total() const { return first + second; }
  bool operator==(const RingPieces&) const = default;
};

// A contiguous run of the ring: `length` bytes from `start`.
struct RingRun {
  unsigned long start = 0;
  unsigned long length = 0;
  bool operator==(const RingRun&) const = default;
};

// The pieces of the free region that receive up to `count` new bytes.
constexpr RingPieces PlanPut(unsigned long size, unsigned long pos, unsigned long used, unsigned long count) {
  const unsigned long tail = pos + used;
  if (tail < size) {
    const unsigned long toEnd = size - tail;
    if (count <= toEnd) return {tail, count, 0};
    return {tail, toEnd, std::min(count - toEnd, pos)};
  }
  const unsigned long start = tail - size;
  return {start, std::min(pos - start, count), 0};
}

// The pieces of the held region that hand out up to `count` bytes, oldest first.
constexpr RingPieces PlanTake(unsigned long size, unsigned long pos, unsigned long used,
                              unsigned long count) {
  const unsigned long end = pos + used;
  if (end < size) return {pos, std::min(used, count), 0};
  const unsigned long toEnd = size - pos;
  if (count <= toEnd) return {pos, count, 0};
  return {pos, toEnd, std::min(count - toEnd, end - size)};
}

// The free run that starts at the tail: where the next received bytes go.
constexpr RingRun FreeRun(unsigned long size, unsigned long pos, unsigned long used) {
  const unsigned long tail = pos + used;
  if (tail < size) return {tail, size - tail};
  const unsigned long start = tail - size;
  return {start, pos - start};
}

// The queued run that starts at the position: the next bytes to transmit.
constexpr RingRun QueuedRun(unsigned long size, unsigned long pos, unsigned long used) {
  return {pos, pos + used < size ? used : size - pos};
}

// The position `n` bytes (n <= size) further on.
constexpr unsigned long Advance(unsigned long size, unsigned long pos, unsigned long n) {
  const unsigned long next = pos + n;
  return next >= size ? next - size : next;
}

}  // namespace commport
