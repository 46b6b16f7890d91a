#pragma once
// Where `watch` publishes: the broker from an mqtt:// URL and the user name
// and password from the environment or a file (never from the command line).

#include <optional>
#include <string>

#include "flowbus/Arguments.h"

namespace flowbus::mqtt {

struct Broker {
  std::string host;
  int port = 1883;
};

// mqtt://HOST[:PORT]; no user name or password in it.
Parsed<Broker> ParseBrokerUrl(const std::string& url);

struct Credentials {
  std::string username, password;
};

// From `file` when given (lines username=NAME and password=SECRET), else from
// FLOWBUS_MQTT_USERNAME and FLOWBUS_MQTT_PASSWORD; nothing when neither is set.
Parsed<std::optional<Credentials>> LoadCredentials(const std::string& file);

// A topic prefix: not empty, no wildcards, no trailing '/'.
std::optional<std::string> TopicPrefixProblem(const std::string& prefix);

}  // namespace flowbus::mqtt
