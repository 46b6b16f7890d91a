/*
 * Keeps per-meter counts and the last poll for the health JSON. The constructor seeds meters_ with
 * every configured address, so a meter that never answers still appears with zero readings. Take
 * counts answered and missed readings and keeps the last reason for a miss. Polled stores the
 * summary, and the start of the last poll that opened the port and read every meter asked. Json
 * joins this state with the outputs' counts.
 */
#include "flowbus/Health.h"

#include <nlohmann/json.hpp>

#include "flowbus/Output.h"

namespace flowbus {

Health::Health(std::string port, const std::vector<std::uint8_t>& addresses) : port_(std::move(port)) {
  // operator[] default-constructs a zeroed Meter for each address.
  for (const std::uint8_t address : addresses) meters_[address];
}

void Health::Take(const Reading& reading) {
  // An address outside the constructor's list is added on first sight.
  Meter& meter = meters_[reading.address];
  if (reading.answered) {
    ++meter.readings;
  } else {
    ++meter.misses;
    const std::string reason = Decode(reading).reason;
    // A miss with no decoded reason is recorded as "no_answer".
    meter.lastReason = reason.empty() ? "no_answer" : reason;
  }
}

void Health::Polled(const PollSummary& summary) {
  lastPoll_ = summary;
  // A poll that read 3 of 4 meters, or one whose port did not open, keeps the earlier complete
  // time.
  if (summary.portOpened && summary.read == summary.asked) lastComplete_ = summary.began;
}

std::string Health::Json(const HealthOutputs& outputs) const {
  const auto time = [](const std::optional<WallTime>& t) {
    return t ? nlohmann::json(IsoUtc(*t)) : nlohmann::json(nullptr);
  };
  nlohmann::ordered_json meters = nlohmann::ordered_json::array();
  // std::map gives the meters in ascending address order.
  for (const auto& [address, meter] : meters_)
    meters.push_back({{"address", address},
                      {"readings", meter.readings},
                      {"misses", meter.misses},
                      {"last_reason", meter.lastReason.empty() ? nlohmann::json(nullptr)
                                                               : nlohmann::json(meter.lastReason)}});
  // ordered_json keeps the keys in the order written; before the first poll, port_open, last_poll
  // and clock_synchronised are null.
  nlohmann::ordered_json health{
      {"version", FLOWBUS_VERSION},
      {"port", port_},
      {"port_open", lastPoll_ ? nlohmann::json(lastPoll_->portOpened) : nlohmann::json(nullptr)},
      {"last_poll", time(lastPoll_ ? std::optional<WallTime>(lastPoll_->began) : std::nullopt)},
      {"clock_synchronised", lastPoll_ && lastPoll_->clockSynchronised
                                 ? nlohmann::json(*lastPoll_->clockSynchronised)
                                 : nlohmann::json(nullptr)},
      {"last_complete_poll", time(lastComplete_)},
      {"meters", meters},
      {"csv", outputs.csvPath
                  ? nlohmann::ordered_json{{"path", *outputs.csvPath}, {"unwritten", outputs.csvUnwritten}}
                  : nlohmann::ordered_json(nullptr)},
      {"mqtt", outputs.mqtt ? nlohmann::ordered_json{{"queued", outputs.mqttQueued},
                                                     {"spooled", outputs.mqttSpooled},
                                                     {"dropped", outputs.mqttDropped}}
                            : nlohmann::ordered_json(nullptr)}};
  return health.dump();
}

}  // namespace flowbus
