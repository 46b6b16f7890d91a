/*
 * Gathers the outputs of `watch` (the CSV record, the MQTT publisher and the health report) behind
 * one reading sink. Open builds each output the command line asks for and returns the first reason
 * one cannot be made; the constructor then owns them beside a Health tracker. Each reading goes to
 * every output present and to Health, while Start and Polled send the health JSON to the broker
 * and the status file. Finish ends the CSV first and then drains the publisher, and folds both
 * into one answer on whether everything was delivered.
 */
#include "flowbus/WatchOutputs.h"

#include <utility>

#include "flowbus/os/System.h"

namespace flowbus {
namespace {

// The publisher `line` asks for, or why it can never run.
std::variant<std::unique_ptr<mqtt::MqttPublisher>, std::string> OpenPublisher(
    const CommandLine& line, const WatchOutputs::NoteSink& note) {
  // A failure to load the credentials ends the set-up with its reason before any warning is given;
  // otherwise the variant holds an optional set of credentials, taken at the settings below.
  auto credentials = mqtt::LoadCredentials(line.credentialsFile);
  if (auto* why = std::get_if<std::string>(&credentials)) return *why;
  // Both files are checked, and a warning is only noted: the set-up goes on.
  for (const auto& [what, file] :
       {std::pair<const char*, const std::string&>{"MQTT credentials file", line.credentialsFile},
        {"private key", line.mqttKeyFile}})
    if (auto warning = mqtt::ExposedSecretWarning(what, file)) note(Priority::kWarning, *warning);
  mqtt::PublisherSettings settings;
  settings.broker = line.broker;
  settings.topicPrefix = line.topic;
  settings.credentials = std::get<std::optional<mqtt::Credentials>>(credentials);
  settings.queueLimit = line.queueLimit;
  settings.raw = line.raw;
  if (line.haDiscovery) settings.discovery = mqtt::Discovery{*line.haDiscovery, line.topic, line.addresses};
  if (!line.mqttSpool.empty()) {
    std::vector<std::string> notes;
    // A refusal marked lasting ends the set-up. Any other refusal joins the spool's notes as a
    // warning, and the publisher runs without a spool.
    if (auto refused = mqtt::UseSpool(settings, line.mqttSpool, line.mqttSpoolMax, notes)) {
      if (refused->lasting) return refused->why;
      // Polling and the CSV go on; only a restart during a broker outage loses readings.
      notes.push_back(refused->why +
                      "; until flowbus starts again, readings wait for the broker in memory only");
    }
    for (const std::string& text : notes) note(Priority::kWarning, text);
  }
  // A TLS context is built only when the broker asks for TLS, and a failure to build it ends the
  // set-up.
  if (settings.broker.tls) {
    auto tls =
        mqtt::TlsContext::Make({line.mqttCaFile, line.mqttCertFile, line.mqttKeyFile}, settings.broker.host);
    if (auto* why = std::get_if<std::string>(&tls)) return *why;
    settings.tls = std::get<std::shared_ptr<mqtt::TlsContext>>(tls);
  }
  if (auto warning = mqtt::PlainCredentialsWarning(settings.broker, settings.credentials))
    note(Priority::kWarning, *warning);
  // The publisher gets the same note sink, so its later messages reach the same place as these.
  return std::make_unique<mqtt::MqttPublisher>(settings, note);
}

}  // namespace

std::variant<std::unique_ptr<WatchOutputs>, std::string> WatchOutputs::Open(const CommandLine& line,
                                                                            NoteSink note) {
  Parts parts;
  // The CSV is opened before MQTT, so a bad CSV path is reported before any broker set-up.
  if (!line.csvPath.empty()) {
    auto record = CsvRecord::Open(line.csvPath, line.raw, line.local, std::chrono::system_clock::now(), note);
    if (auto* why = std::get_if<std::string>(&record)) return *why;
    parts.csv = std::move(std::get<std::unique_ptr<CsvRecord>>(record));
    parts.csvPath = line.csvPath;
  }
  if (!line.mqttUrl.empty()) {
    auto publisher = OpenPublisher(line, note);
    if (auto* why = std::get_if<std::string>(&publisher)) return *why;
    parts.publisher = std::move(std::get<std::unique_ptr<mqtt::MqttPublisher>>(publisher));
  }
  parts.statusFile = line.statusFile;
  // The note sink is moved only here, after Open's own uses of it.
  return std::make_unique<WatchOutputs>(std::move(parts), line.port, line.addresses, std::move(note));
}

WatchOutputs::WatchOutputs(Parts parts, std::string port, const std::vector<std::uint8_t>& addresses,
                           NoteSink note)
    : parts_(std::move(parts)), health_(std::move(port), addresses), note_(std::move(note)) {}

void WatchOutputs::Take(const Reading& reading) {
  if (parts_.csv) parts_.csv->Take(reading);
  if (parts_.publisher) parts_.publisher->Take(reading);
  // Health takes every reading even when neither the CSV nor the publisher exists.
  health_.Take(reading);
}

void WatchOutputs::Start() {
  if (parts_.publisher) parts_.publisher->Start();
  Report();
}

void WatchOutputs::Polled(const PollSummary& poll) {
  // Rows that failed earlier are retried before the report, so the report's unwritten count shows
  // the result of this retry.
  if (parts_.csv) parts_.csv->Retry();
  health_.Polled(poll);
  Report();
}

std::size_t WatchOutputs::Queued() const {
  // For example, 3 CSV rows not yet written and 5 queued MQTT messages give 8.
  return (parts_.csv ? parts_.csv->Unwritten() : 0) + (parts_.publisher ? parts_.publisher->Queued() : 0);
}

// The health report to the broker and the status file, whichever there are.
void WatchOutputs::Report() {
  // Without a broker or a status file, the JSON is never built.
  if (!parts_.publisher && parts_.statusFile.empty()) return;
  HealthOutputs outputs;
  if (parts_.csv) {
    outputs.csvPath = parts_.csvPath;
    outputs.csvUnwritten = parts_.csv->Unwritten();
  }
  if (parts_.publisher) {
    outputs.mqtt = true;
    outputs.mqttQueued = parts_.publisher->Queued();
    outputs.mqttSpooled = parts_.publisher->Spooled();
    outputs.mqttDropped = parts_.publisher->Dropped();
  }
  const std::string json = health_.Json(outputs);
  if (parts_.publisher) parts_.publisher->PublishHealth(json);
  if (parts_.statusFile.empty()) return;
  const auto why = os::WriteWhole(parts_.statusFile, json + "\n");
  // statusFailing_ keeps one warning per run of failures and one info line when writing works
  // again. Failing, failing, then succeeding gives one warning, then one info line.
  if (why && !statusFailing_)
    note_(Priority::kWarning, "cannot write the status file '" + parts_.statusFile + "': " + *why +
                                  "; tried again after each poll");
  if (!why && statusFailing_)
    note_(Priority::kInfo, "the status file '" + parts_.statusFile + "' is written again");
  statusFailing_ = why.has_value();
}

bool WatchOutputs::Finish(std::chrono::milliseconds drain, bool stopAsked) {
  // Both are called before they are combined, so the publisher is stopped even when the CSV left
  // rows behind; `FinishCsv() && FinishMqtt(...)` would skip it.
  const bool csvDelivered = FinishCsv();
  const bool mqttDelivered = FinishMqtt(drain, stopAsked);
  return csvDelivered && mqttDelivered;
}

bool WatchOutputs::FinishCsv() {
  if (!parts_.csv) return true;
  const std::size_t left = parts_.csv->Finish();
  if (left == 0) return true;
  note_(Priority::kError,
        std::to_string(left) + " rows could not be written to the CSV file '" + parts_.csvPath + "'");
  return false;
}

bool WatchOutputs::FinishMqtt(std::chrono::milliseconds drain, bool stopAsked) {
  mqtt::MqttPublisher* publisher = parts_.publisher.get();
  if (!publisher) return true;
  // The drain is announced only when a stop was asked for and readings are queued.
  if (const std::size_t queued = publisher->Queued(); queued > 0 && stopAsked)
    note_(Priority::kInfo, "publishing " + std::to_string(queued) + " queued readings (at most " +
                               DurationText(std::chrono::duration_cast<std::chrono::seconds>(drain)) +
                               "; a second Ctrl+C or SIGTERM leaves them)");
  const std::size_t left = publisher->Stop(drain);
  const std::size_t spooled = publisher->Spooled();
  const std::uint64_t dropped = publisher->Dropped();
  if (spooled > 0)
    note_(Priority::kInfo,
          "MQTT: " + std::to_string(spooled) + " readings wait in the spool for the next start");
  // Readings in the spool count as delivered. With left 7 and spooled 4, 3 are reported as not
  // published, and Finish returns false.
  if (left > spooled)
    note_(Priority::kError, "MQTT: " + std::to_string(left - spooled) + " readings were not published");
  if (dropped > 0)
    note_(Priority::kError,
          "MQTT: " + std::to_string(dropped) + " readings dropped while the broker was away");
  return left <= spooled && dropped == 0;
}

}  // namespace flowbus
