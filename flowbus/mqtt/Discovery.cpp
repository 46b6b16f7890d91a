#include "flowbus/mqtt/Discovery.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

namespace flowbus::mqtt {
namespace {

struct Sensor {
  const char* object;
  const char* name;
  const char* field;  // of the reading's JSON
  const char* deviceClass;
  const char* unit;
  const char* stateClass;
};

constexpr Sensor kSensors[] = {
    {"flow", "Flow", "flow_m3h", "volume_flow_rate", "m³/h", "measurement"},
    {"volume", "Volume", "volume_m3", "water", "m³", "total_increasing"},
    {"hours", "Operating hours", "hours", "duration", "h", "total_increasing"},
    {"state", "State", "state", "enum", nullptr, nullptr},
    {"dn", "DN", "dn", nullptr, nullptr, nullptr},
};

}  // namespace

std::string Discovery::Node() const {
  std::string node = "flowbus_" + topicPrefix;
  std::transform(node.begin(), node.end(), node.begin(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  });
  return node;
}

std::vector<std::pair<std::string, std::string>> Discovery::Configs() const {
  const std::string node = Node();
  std::vector<std::pair<std::string, std::string>> configs;
  for (const std::uint8_t address : addresses) {
    const std::string meter = std::to_string(address);
    const std::string nodeMeter = node + "_";
    const nlohmann::ordered_json device{{"identifiers", {nodeMeter + meter}},
                                        {"name", topicPrefix + " Flow meter " + meter},
                                        {"model", "RS-485 flow meter"},
                                        {"sw_version", FLOWBUS_VERSION}};
    for (const Sensor& sensor : kSensors) {
      const std::string object = meter + "_" + sensor.object;
      nlohmann::ordered_json config{{"name", sensor.name},
                                    {"unique_id", nodeMeter + object},
                                    {"state_topic", topicPrefix + "/" + meter},
                                    {"value_template", std::string("{{ value_json.") + sensor.field + " }}"},
                                    {"availability_topic", topicPrefix + "/status"},
                                    {"payload_available", "online"},
                                    {"payload_not_available", "offline"}};
      if (sensor.deviceClass) config["device_class"] = sensor.deviceClass;
      if (sensor.unit) config["unit_of_measurement"] = sensor.unit;
      if (sensor.stateClass) config["state_class"] = sensor.stateClass;
      if (std::string(sensor.object) == "state") config["options"] = {"ok", "deposits", "error", "no_answer"};
      if (std::string(sensor.object) == "dn") config["entity_category"] = "diagnostic";
      config["device"] = device;
      std::string topic = prefix;
      topic.append("/sensor/").append(node).append("/").append(object).append("/config");
      configs.emplace_back(std::move(topic), config.dump());
    }
  }
  return configs;
}

std::string Discovery::Published() const { return prefix + "/sensor/" + Node() + "/+/config"; }

bool Discovery::IsStale(const std::string& topic) const {
  const std::string head = prefix + "/sensor/" + Node() + "/";
  const std::string tail = "/config";
  if (topic.size() <= head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
      topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string object = topic.substr(head.size(), topic.size() - head.size() - tail.size());
  unsigned address = 0;
  const auto [end, error] = std::from_chars(object.data(), object.data() + object.size(), address);
  if (error != std::errc() || end == object.data() || *end != '_' || address > 255) return false;
  return std::find(addresses.begin(), addresses.end(), address) == addresses.end();
}

}  // namespace flowbus::mqtt
