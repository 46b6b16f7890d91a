/*
 * Turns the user's MQTT options into checked values and messages: a broker from its URL,
 * credentials from the environment or a file, and the warnings and refusals shown about them. Each
 * parser returns either the value or the text of why it was refused, and no message quotes a
 * secret. Describe and IsLoopback feed PlainCredentialsWarning, which stays silent for TLS or for
 * a host on this machine.
 */
#include "flowbus/mqtt/MqttSettings.h"

#include <mosquitto.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

namespace flowbus::mqtt {
namespace {

constexpr char kCredentialsAdvice[] =
    "use FLOWBUS_MQTT_USERNAME and FLOWBUS_MQTT_PASSWORD or --mqtt-credentials FILE";

// At most five digits, so stoi cannot overflow; the range check then refuses 0 and values such as
// 70000. An empty, signed or spaced text is refused before stoi sees it.
bool IsPort(const std::string& text, int& port) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(text);
  return port >= 1 && port <= 65535;
}

bool IsDottedQuad(const std::string& text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const auto dot = text.find('.', start);
    const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(part) > 255)
      return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

}  // namespace

Parsed<Broker> ParseBrokerUrl(const std::string& url) {
  // Before anything else: the text must not be repeated once it may hold a password.
  if (url.find('@') != std::string::npos)
    return std::string("the MQTT URL must not hold a user name or password; ") + kCredentialsAdvice;
  // Built only after the '@' check, so this message only ever quotes a URL without one; it serves
  // every structural failure below.
  const std::string why = "bad MQTT URL '" + url + "': expected mqtt://HOST[:PORT] or mqtts://HOST[:PORT]";
  Broker broker;
  std::string rest;
  if (url.rfind("mqtts://", 0) == 0) {
    broker.tls = true;
    broker.port = 8883;
    rest = url.substr(8);
  } else if (url.rfind("mqtt://", 0) == 0) {
    rest = url.substr(7);
  } else {
    return why;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string portText;
  bool hasPort = false;
  // A bracketed host is an IPv6 address: "[fe80::1]:1884" gives host "fe80::1" and port text
  // "1884". Text after ']' must be empty or start with ':'.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) return why;
    broker.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty() && after.front() != ':') return why;
    hasPort = !after.empty();
    if (hasPort) portText = after.substr(1);
    if (broker.host.find(':') == std::string::npos ||
        broker.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
      return why;
  } else {
    const auto colon = rest.find(':');
    broker.host = rest.substr(0, colon);
    hasPort = colon != std::string::npos;
    if (hasPort) portText = rest.substr(colon + 1);
    if (std::any_of(broker.host.begin(), broker.host.end(),
                    [](unsigned char c) { return c <= ' ' || c == 0x7f; }) ||
        broker.host.find_first_of("/?#[]\\%") != std::string::npos)
      return why;
  }
  if (broker.host.empty() || (hasPort && !IsPort(portText, broker.port))) return why;
  return broker;
}

std::string Describe(const Broker& broker) {
  // IPv6 hosts get their brackets back so the port stays readable: host "::1" with port 1883 reads
  // "[::1]:1883".
  const std::string host = broker.host.find(':') != std::string::npos ? "[" + broker.host + "]" : broker.host;
  return host + ":" + std::to_string(broker.port);
}

bool IsLoopback(const std::string& host) {
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower == "localhost" || lower == "::1" || lower == "0:0:0:0:0:0:0:1") return true;
  // Case and one trailing dot are ignored above; a 127 address must be a full dotted quad, so
  // "127.example" is not loopback.
  return lower.rfind("127.", 0) == 0 && IsDottedQuad(lower);
}

Parsed<std::optional<Credentials>> LoadCredentials(const std::string& file) {
  if (file.empty()) {
    // flowbus reads its environment and never changes it.
    const char* user = std::getenv("FLOWBUS_MQTT_USERNAME");      // NOLINT(concurrency-mt-unsafe)
    const char* password = std::getenv("FLOWBUS_MQTT_PASSWORD");  // NOLINT(concurrency-mt-unsafe)
    // An unset or empty user name means no credentials at all, unless a password is set, which is
    // refused rather than dropped.
    if (!user || !*user) {
      if (password && *password)
        return std::string(
            "FLOWBUS_MQTT_PASSWORD is set but FLOWBUS_MQTT_USERNAME is not: a password "
            "needs its user name");
      return std::optional<Credentials>();
    }
    return std::optional<Credentials>(Credentials{user, password ? password : ""});
  }
  // SecretPath picks systemd's copy when there is one; an error names that copy only when it is
  // the one read, else the path the user gave.
  const os::SecretFile secret = os::SecretPath(file);
  if (auto cause = os::CheckReadable(secret.path))
    return UnreadableSecret("MQTT credentials file", secret.handedOver ? secret.path : file, *cause);
  std::ifstream in(secret.path);
  if (!in) return "cannot read the MQTT credentials file '" + secret.path + "'";
  Credentials credentials;
  std::string line;
  while (std::getline(in, line)) {
    // CRLF line ends are accepted. A key on a later line replaces the earlier value, and lines
    // with neither key are ignored.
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

std::string UnreadableSecret(const std::string& what, const std::string& named, const os::Unreadable& cause) {
  std::string text = "cannot read the " + what + " '" + named + "': " + cause.why;
  // Only a refused permission gets a hint: with no credentials directory it explains systemd's
  // hand-over, otherwise it names the base name that was expected there.
  if (!cause.denied) return text;
  // A service's user may not read /etc/flowbus; systemd hands the file over under its base name.
  if (os::CredentialsDirectory().empty())
    return text +
           " (as a service, systemd hands /etc/flowbus/NAME.credentials and NAME.key over to flowbus; "
           "see man flowbus)";
  const auto slash = named.find_last_of('/');
  return text + ", and systemd handed no credential '" +
         named.substr(slash == std::string::npos ? 0 : slash + 1) +
         "' over in its place (the unit hands /etc/flowbus/NAME.credentials and NAME.key over; see man "
         "flowbus)";
}

std::optional<std::string> ExposedSecretWarning(const std::string& what, const std::string& named) {
  if (named.empty() || os::SecretPath(named).handedOver) return std::nullopt;
  const auto readers = os::OtherReaders(named);
  if (!readers) return std::nullopt;
  return "the " + what + " '" + named + "' is readable by " + *readers +
         "; make it readable by its owner alone (chmod 600)";
}

std::optional<std::string> PlainCredentialsWarning(const Broker& broker,
                                                   const std::optional<Credentials>& credentials) {
  // No warning without credentials, with TLS, or for a loopback host, whose traffic never crosses
  // a network.
  if (!credentials || broker.tls || IsLoopback(broker.host)) return std::nullopt;
  return "warning: the MQTT user name and password go unencrypted to " + Describe(broker) +
         "; anyone on the way can read them (use mqtts://)";
}

std::optional<std::string> TopicPrefixProblem(const std::string& prefix) {
  // The longest topic made from the prefix is PREFIX/status or PREFIX/health.
  constexpr std::size_t kLongest = 65535 - sizeof "/status";
  const bool control =
      std::any_of(prefix.begin(), prefix.end(), [](unsigned char c) { return c < ' ' || c == 0x7f; });
  const bool utf8 =
      mosquitto_validate_utf8(prefix.data(), static_cast<int>(prefix.size())) == MOSQ_ERR_SUCCESS;
  // The prefix is quoted in messages only when printable, valid UTF-8 and at most 200 bytes;
  // otherwise only its length is shown.
  const std::string shown = !control && utf8 && prefix.size() <= 200
                                ? "'" + prefix + "'"
                                : "of " + std::to_string(prefix.size()) + " bytes";
  const auto bad = [&](const std::string& what) { return "bad topic prefix " + shown + ": " + what; };
  if (prefix.size() > kLongest) return bad("longer than " + std::to_string(kLongest) + " bytes");
  if (control) return bad("it holds a control character");
  if (!utf8) return bad("not valid UTF-8");
  // Checked last, once the prefix is known to be printable UTF-8: "home/" fails on the trailing
  // slash and "$SYS" on the leading dollar.
  if (prefix.empty() || prefix.find_first_of("+#") != std::string::npos || prefix.back() == '/' ||
      prefix.front() == '$')
    return bad("not empty, without + or #, not starting with $ nor ending in /");
  return std::nullopt;
}

}  // namespace flowbus::mqtt
