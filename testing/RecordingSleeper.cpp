/*
 * Each sleep is recorded and moves the virtual clock on by its milliseconds; TotalMs sums them as
 * a 64-bit count.
 */
#include "testing/RecordingSleeper.h"

#include <numeric>

namespace busproto {

void RecordingSleeper::Sleep(unsigned milliseconds) {
  sleeps_.push_back(milliseconds);
  clock_.Advance(std::chrono::milliseconds(milliseconds));
}

unsigned long long RecordingSleeper::TotalMs() const {
  return std::accumulate(sleeps_.begin(), sleeps_.end(), 0ULL);
}

}  // namespace busproto
