#pragma once
// Home Assistant's MQTT discovery: for each meter a device with five sensors
// (flow, volume, operating hours, state, DN) whose values come from the
// reading's JSON on PREFIX/<address>, available while PREFIX/status says
// "online". Configs go, retained, to
//
//   DISCOVERY/sensor/<node>/<address>_<sensor>/config
//
// with <node> made from the topic prefix, so that each bus has its own and a
// meter keeps its ids across restarts. Earlier versions made <node> from
// the readable part alone, which two prefixes could share; their configs are
// cleared when found.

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

  // "flowbus_", the topic prefix with every character but letters, digits, '_'
  // and '-' as '_', then '_' and eight hex digits of a hash of the exact prefix,
  // so that "site/bus1" and "site_bus1" differ.
  std::string Node() const;
  // The node of earlier versions: the readable part alone.
  std::string EarlierNode() const;
  // Topic and payload of each sensor's config, meter by meter.
  std::vector<std::pair<std::string, std::string>> Configs() const;
  // What to subscribe to for the configs this bus published before, under
  // either node.
  std::vector<std::string> Published() const;
  // Whether `topic` is the config of a meter no longer watched, or one under
  // the earlier node.
  bool IsStale(const std::string& topic) const;
  // Whether `topic` is a config under the earlier node.
  bool IsEarlier(const std::string& topic) const;
};

}  // namespace flowbus::mqtt
