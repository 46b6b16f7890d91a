/*
 * Turns a bus's topic prefix and watched addresses into retained sensor configs, and tells which
 * received config topics should be cleared. Node and EarlierNode derive the node id, and Configs
 * and Published build on it. IsStale and IsEarlier parse topics back with ObjectUnder and
 * AddressOf, so all of them rely on the same topic layout.
 */
#include "flowbus/mqtt/Discovery.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace flowbus::mqtt {
namespace {

// One row per sensor; a null deviceClass, unit or stateClass leaves that key out of the config.
struct Sensor {
  const char* object;
  const char* name;
  const char* field;  // of the reading's JSON
  const char* deviceClass;
  const char* unit;
  const char* stateClass;
};

// This order is the order of each meter's configs; field is the reading's JSON key that the value
// template reads.
constexpr Sensor kSensors[] = {
    {"flow", "Flow", "flow_m3h", "volume_flow_rate", "m³/h", "measurement"},
    {"volume", "Volume", "volume_m3", "water", "m³", "total_increasing"},
    {"hours", "Operating hours", "hours", "duration", "h", "total_increasing"},
    {"state", "State", "state", "enum", nullptr, nullptr},
    {"dn", "DN", "dn", nullptr, nullptr, nullptr},
};

// FNV-1a: small, and the same on every build, unlike std::hash.
std::uint32_t Fnv1a(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  // Each byte is folded in with unsigned 32-bit arithmetic, whose wrap-around is defined, so the
  // value depends only on the prefix's bytes.
  for (const unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// The address of a config's object "<address>_<sensor>", if it is one.
std::optional<unsigned> AddressOf(const std::string& object) {
  unsigned address = 0;
  const auto [end, error] = std::from_chars(object.data(), object.data() + object.size(), address);
  // Needs leading decimal digits, then '_', then a value of at most 255. "12_flow" gives 12, while
  // "300_flow", "flow" and a bare "12" give nothing; for "12", end points at the string's
  // terminating null.
  if (error != std::errc() || end == object.data() || *end != '_' || address > 255) return std::nullopt;
  return address;
}

// The object of `topic` if it is DISCOVERY/sensor/<node>/<object>/config.
std::optional<std::string> ObjectUnder(const std::string& topic, const std::string& head) {
  const std::string tail = "/config";
  // The length test keeps the object non-empty. With head "ha/sensor/n/", the topic
  // "ha/sensor/n/12_flow/config" gives "12_flow".
  if (topic.size() <= head.size() + tail.size() || topic.rfind(head, 0) != 0 ||
      topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0)
    return std::nullopt;
  return topic.substr(head.size(), topic.size() - head.size() - tail.size());
}

}  // namespace

std::string Discovery::EarlierNode() const {
  std::string node = "flowbus_" + topicPrefix;
  std::transform(node.begin(), node.end(), node.begin(), [](unsigned char c) {
    // The lambda takes unsigned char so that std::isalnum gets a value it accepts for any byte.
    return std::isalnum(c) || c == '_' || c == '-' ? static_cast<char>(c) : '_';
  });
  return node;
}

std::string Discovery::Node() const {
  char hash[9];
  // Nine bytes hold the eight zero-padded hex digits and the terminating null.
  std::snprintf(hash, sizeof hash, "%08x", static_cast<unsigned>(Fnv1a(topicPrefix)));
  return EarlierNode() + "_" + hash;
}

std::vector<std::pair<std::string, std::string>> Discovery::Configs() const {
  const std::string node = Node();
  std::vector<std::pair<std::string, std::string>> configs;
  for (const std::uint8_t address : addresses) {
    const std::string meter = std::to_string(address);
    // Shared start of the device identifier "<node>_12" and each unique_id, such as
    // "<node>_12_flow".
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

std::vector<std::string> Discovery::Published() const {
  // The '+' wildcard matches one topic level, so each subscription covers every object under that
  // node.
  return {prefix + "/sensor/" + Node() + "/+/config", prefix + "/sensor/" + EarlierNode() + "/+/config"};
}

bool Discovery::IsEarlier(const std::string& topic) const {
  const auto object = ObjectUnder(topic, prefix + "/sensor/" + EarlierNode() + "/");
  return object && AddressOf(*object);
}

bool Discovery::IsStale(const std::string& topic) const {
  if (IsEarlier(topic)) return true;
  const auto object = ObjectUnder(topic, prefix + "/sensor/" + Node() + "/");
  if (!object) return false;
  const auto address = AddressOf(*object);
  // Under the current node, a config is stale only when its address parses and is not watched; an
  // object without an address is kept.
  return address && std::find(addresses.begin(), addresses.end(), *address) == addresses.end();
}

}  // namespace flowbus::mqtt
