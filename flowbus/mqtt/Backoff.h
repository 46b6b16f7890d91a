#pragma once
// How long to wait before connecting again: the first wait after a failure,
// twice as long after each further one, up to the longest. Only a connection
// that held for a while starts the waits afresh, so a broker that accepts a
// client and drops it at once is not asked again every second.

#include <algorithm>
#include <chrono>

namespace flowbus::mqtt {

class Backoff {
 public:
  using Duration = std::chrono::milliseconds;

  Backoff(Duration first, Duration longest, std::chrono::steady_clock::duration held)
      : first_(first), longest_(longest), held_(held), next_(first) {}

  // The wait after a connection that ended (or never came): `lasted` is how
  // long the broker had accepted it, zero when it did not.
  Duration After(std::chrono::steady_clock::duration lasted) {
    if (lasted >= held_) next_ = first_;
    const Duration wait = next_;
    next_ = std::min(next_ * 2, longest_);
    return wait;
  }

 private:
  Duration first_, longest_;
  std::chrono::steady_clock::duration held_;
  Duration next_;
};

}  // namespace flowbus::mqtt
