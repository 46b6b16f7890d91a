#pragma once
// What `watch` says about itself after each poll, as one JSON object: the
// version, the port and whether it opened, the last poll (and whether the
// clock was synchronised for its readings' times) and the last complete one, each meter's readings and
// misses, and the state of the CSV record and of MQTT. It goes to PREFIX/health (retained) and to
// --status-file, for boxes that nobody watches from a terminal.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flowbus/Commands.h"

namespace flowbus {

struct HealthOutputs {
  std::optional<std::string> csvPath;
  std::size_t csvUnwritten = 0;
  bool mqtt = false;
  std::size_t mqttQueued = 0, mqttSpooled = 0;
  std::uint64_t mqttDropped = 0;
};

class Health : public ReadingSink {
 public:
  Health(std::string port, const std::vector<std::uint8_t>& addresses);

  void Take(const Reading& reading) override;
  void Polled(const PollSummary& summary);
  std::string Json(const HealthOutputs& outputs) const;

 private:
  struct Meter {
    std::uint64_t readings = 0, misses = 0;
    std::string lastReason;
  };

  std::string port_;
  std::map<std::uint8_t, Meter> meters_;
  std::optional<PollSummary> lastPoll_;
  std::optional<WallTime> lastComplete_;
};

}  // namespace flowbus
