#include "flowbus/mqtt/MqttSettings.h"

#include <cstdlib>
#include <fstream>

namespace flowbus::mqtt {

Parsed<Broker> ParseBrokerUrl(const std::string& url) {
  const std::string why = "bad MQTT URL '" + url + "': expected mqtt://HOST[:PORT]";
  const std::string scheme = "mqtt://";
  if (url.rfind(scheme, 0) != 0) return why;
  std::string rest = url.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('@') != std::string::npos)
    return "the MQTT URL must not hold a user name or password; use FLOWBUS_MQTT_USERNAME and "
           "FLOWBUS_MQTT_PASSWORD or --mqtt-credentials FILE";
  Broker broker;
  const auto colon = rest.rfind(':');
  broker.host = rest.substr(0, colon);
  if (colon != std::string::npos) {
    const std::string portText = rest.substr(colon + 1);
    if (portText.empty() || portText.size() > 5 ||
        portText.find_first_not_of("0123456789") != std::string::npos)
      return why;
    broker.port = std::stoi(portText);
    if (broker.port < 1 || broker.port > 65535) return why;
  }
  if (broker.host.empty() || broker.host.find_first_of("/?#[] ") != std::string::npos) return why;
  return broker;
}

Parsed<std::optional<Credentials>> LoadCredentials(const std::string& file) {
  if (file.empty()) {
    // flowbus reads its environment and never changes it.
    const char* user = std::getenv("FLOWBUS_MQTT_USERNAME");      // NOLINT(concurrency-mt-unsafe)
    const char* password = std::getenv("FLOWBUS_MQTT_PASSWORD");  // NOLINT(concurrency-mt-unsafe)
    if (!user || !*user) return std::optional<Credentials>();
    return std::optional<Credentials>(Credentials{user, password ? password : ""});
  }
  std::ifstream in(file);
  if (!in) return "cannot read the MQTT credentials file '" + file + "'";
  Credentials credentials;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("username=", 0) == 0)
      credentials.username = line.substr(9);
    else if (line.rfind("password=", 0) == 0)
      credentials.password = line.substr(9);
  }
  if (credentials.username.empty())
    return "the MQTT credentials file '" + file + "' has no line username=NAME";
  return std::optional<Credentials>(credentials);
}

std::optional<std::string> TopicPrefixProblem(const std::string& prefix) {
  if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || prefix.back() == '/')
    return "bad topic prefix '" + prefix + "': not empty, without + or #, not ending in /";
  return std::nullopt;
}

}  // namespace flowbus::mqtt
