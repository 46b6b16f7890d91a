#pragma once
// Where `watch` publishes: the broker from an mqtt:// or mqtts:// URL and the
// user name and password from the environment or a file (never from the
// command line).

#include <optional>
#include <string>

#include "flowbus/Arguments.h"
#include "flowbus/os/Secrets.h"

namespace flowbus::mqtt {

struct Broker {
  std::string host;  // a name, an IPv4 address or an IPv6 address (without its brackets)
  int port = 1883;
  bool tls = false;
};

// mqtt://HOST[:PORT] or mqtts://HOST[:PORT] (port 8883), HOST an IPv6 address
// in brackets too. A URL that holds a user name or password is refused first,
// and the refusal does not repeat it.
Parsed<Broker> ParseBrokerUrl(const std::string& url);

// HOST:PORT as written in a URL, for messages.
std::string Describe(const Broker& broker);

// localhost, 127.0.0.0/8 or ::1: traffic that never leaves this machine.
bool IsLoopback(const std::string& host);

struct Credentials {
  std::string username, password;
};

// From `file` when given (lines username=NAME and password=SECRET; the copy
// systemd handed over when there is one, see os/Secrets.h), else from
// FLOWBUS_MQTT_USERNAME and FLOWBUS_MQTT_PASSWORD; nothing when neither is set.
// A password without a user name is refused.
Parsed<std::optional<Credentials>> LoadCredentials(const std::string& file);

// "cannot read the WHAT 'NAMED': WHY", with a hint at systemd's hand-over
// when a permission was refused.
std::string UnreadableSecret(const std::string& what, const std::string& named, const os::Unreadable& cause);

// A warning when the secret file `named` is read from its own path (not
// handed over) and others than its owner may read it.
std::optional<std::string> ExposedSecretWarning(const std::string& what, const std::string& named);

// A warning when `credentials` would cross a network unencrypted.
std::optional<std::string> PlainCredentialsWarning(const Broker& broker,
                                                   const std::optional<Credentials>& credentials);

// A topic prefix: valid UTF-8 without control characters, not empty, no
// wildcards, not starting with '$' (the broker's own topics) nor ending in
// '/', and short enough for the topics made from it.
std::optional<std::string> TopicPrefixProblem(const std::string& prefix);

}  // namespace flowbus::mqtt
