#pragma once
// Home Assistant's MQTT discovery: for each meter a device with five sensors
// (flow, volume, operating hours, state, DN) whose values come from the
// reading's JSON on PREFIX/<address>, available while PREFIX/status says
// "online". Configs go, retained, to
//
//   DISCOVERY/sensor/<node>/<address>_<sensor>/config
//
// with <node> made from the topic prefix, so that each bus has its own and a
// meter keeps its ids across restarts.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace flowbus::mqtt {

struct Discovery {
  std::string prefix = "homeassistant";  // where the configs go
  std::string topicPrefix;               // where the readings go
  std::vector<std::uint8_t> addresses;   // the meters watched

  // "flowbus_" and the topic prefix with every character but letters, digits, '_' and '-' as '_'.
  std::string Node() const;
  // Topic and payload of each sensor's config, meter by meter.
  std::vector<std::pair<std::string, std::string>> Configs() const;
  // What to subscribe to for the configs this bus published before.
  std::string Published() const;
  // Whether `topic` is the config of a meter no longer watched.
  bool IsStale(const std::string& topic) const;
};

}  // namespace flowbus::mqtt
