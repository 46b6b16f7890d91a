#pragma once
// The outputs of `watch` beside standard output, as one sink: the CSV record,
// the MQTT publisher with its spool, and the health report to the broker and
// the status file. Their set-up refuses only what no restart mends; at the
// end each says what it did not deliver, and whether the watch delivered
// everything is judged over all of them here, so none is left out of the
// exit status.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "flowbus/CommandLine.h"
#include "flowbus/Commands.h"
#include "flowbus/CsvRecord.h"
#include "flowbus/Health.h"
#include "flowbus/mqtt/MqttPublisher.h"

namespace flowbus {

class WatchOutputs : public ReadingSink {
 public:
  using NoteSink = std::function<void(Priority, const std::string&)>;

  // The outputs, each optional: made by Open, or by a test.
  struct Parts {
    std::unique_ptr<CsvRecord> csv;
    std::string csvPath;
    std::unique_ptr<mqtt::MqttPublisher> publisher;
    std::string statusFile;
  };

  // The outputs `line` asks for, or why they can never be kept.
  static std::variant<std::unique_ptr<WatchOutputs>, std::string> Open(const CommandLine& line,
                                                                       NoteSink note);
  WatchOutputs(Parts parts, std::string port, const std::vector<std::uint8_t>& addresses, NoteSink note);

  void Take(const Reading& reading) override;
  // Connects to the broker and writes the first health report, so a reader
  // sees the watch has started.
  void Start();
  // After each poll: the CSV's queued rows tried again, the health reported.
  void Polled(const PollSummary& poll);
  // Readings not yet delivered: CSV rows not on the disk, MQTT messages queued.
  std::size_t Queued() const;
  // Ends every output, waiting at most `drain` for the broker, and says what
  // each did not deliver. Whether every reading reached every output (the
  // spool, for the next start, counts as reached).
  bool Finish(std::chrono::milliseconds drain, bool stopAsked);

 private:
  void Report();
  bool FinishCsv();
  bool FinishMqtt(std::chrono::milliseconds drain, bool stopAsked);

  Parts parts_;
  Health health_;
  NoteSink note_;
  bool statusFailing_ = false;
};

}  // namespace flowbus
