#pragma once
// flowbus's command line: its commands, their options and their checks. A
// bad command line ends with one line on standard error and exit code 2,
// before anything is opened or sent.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flowbus/Output.h"
#include "flowbus/mqtt/MqttSettings.h"

namespace flowbus {

enum class Command { kPorts, kSearch, kRead, kSetAddress, kWatch, kDoctor };

struct CommandLine {
  Command command = Command::kPorts;
  std::string port = "COM1";  // COM1, COM2 or a device path
  Format format = Format::kTable;
  bool quiet = false;
  bool raw = false;
  std::uint8_t rangeFirst = 0, rangeLast = 255;  // search
  std::vector<std::uint8_t> addresses;           // read, watch
  std::uint8_t current = 0, next = 0;            // set-address
  bool yes = false;
  std::chrono::seconds every{0};  // watch
  std::optional<std::chrono::minutes> at;
  bool local = false;
  std::optional<long> count;
  std::string csvPath;
  std::string statusFile;  // watch: the health report after each poll
  std::string mqttUrl, topic = "flowbus", credentialsFile;
  std::size_t queueLimit = 10000;
  mqtt::Broker broker;                                // from mqttUrl
  std::string mqttCaFile, mqttCertFile, mqttKeyFile;  // TLS: the broker's CA, our certificate
  std::string mqttSpool;                              // directory of the spool; none: memory only
  std::size_t mqttSpoolMax = 16 << 20;                // bytes
  std::optional<std::string> haDiscovery;             // where discovery configs go
};

struct ParseResult {
  std::optional<CommandLine> line;  // nothing: exit with `exitCode` after printing the texts
  int exitCode = 0;
  std::string out, err;
};

ParseResult ParseCommandLine(const std::vector<std::string>& given);  // without the program name

inline constexpr char kVersion[] = "flowbus " FLOWBUS_VERSION;

}  // namespace flowbus
