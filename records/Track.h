#pragma once
// One meter's readings over time, in columns: what a trend plots and what a
// loaded record holds for each meter (about 25 bytes a reading).

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <vector>

namespace records {

enum class State : std::uint8_t { kOk, kDeposits, kError, kNoAnswer, kOther };

// A value the reading left blank (no answer, the flow of an error).
inline constexpr double kBlank = std::numeric_limits<double>::quiet_NaN();

struct Track {
  std::vector<std::int64_t> times;  // milliseconds since the epoch, UTC, ascending
  std::vector<double> flow;         // m³/h, or kBlank
  std::vector<double> volume;       // m³, or kBlank
  std::vector<State> states;

  std::size_t size() const { return times.size(); }
  bool empty() const { return times.empty(); }
  void Append(std::int64_t time, double flowValue, double volumeValue, State state) {
    times.push_back(time);
    flow.push_back(flowValue);
    volume.push_back(volumeValue);
    states.push_back(state);
  }
};

// The readings of several meters, by address.
using Tracks = std::map<int, Track>;

}  // namespace records
