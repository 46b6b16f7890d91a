#pragma once
// Time that passes only when told to: tests share one clock between the
// sleeper that paces an exchange and the simulated bus that answers it.

#include <chrono>

namespace busproto {

class VirtualClock {
 public:
  using Duration = std::chrono::microseconds;

  Duration Now() const { return now_; }
  void Advance(Duration by) { now_ += by; }

 private:
  Duration now_{0};
};

}  // namespace busproto
