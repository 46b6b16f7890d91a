#pragma once
// Times a callable over many rounds and reports nanoseconds per call, so a
// benchmark can print its figure as a ratio to a reference timed in the same run.

#include <chrono>
#include <cstdint>

namespace bench {

// Keeps the optimiser from discarding a computed value.
template <class T>
inline void KeepAlive(const T& value) {
  asm volatile("" : : "r,m"(value) : "memory");
}

template <class Callable>
double NanosecondsPerCall(Callable&& call, std::int64_t calls) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (std::int64_t i = 0; i < calls; ++i) call(i);
  const std::chrono::duration<double, std::nano> elapsed = Clock::now() - start;
  return elapsed.count() / static_cast<double>(calls);
}

// Best of several rounds: the least disturbed by other work on the machine.
template <class Callable>
double BestNanosecondsPerCall(Callable&& call, std::int64_t calls, int rounds = 5) {
  double best = NanosecondsPerCall(call, calls);
  for (int r = 1; r < rounds; ++r) {
    const double t = NanosecondsPerCall(call, calls);
    if (t < best) best = t;
  }
  return best;
}

}  // namespace bench
