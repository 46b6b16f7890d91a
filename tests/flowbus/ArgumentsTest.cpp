// The command line: what each command accepts, and the one-line errors with
// exit code 2 for what it does not.

#include <gmock/gmock.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "flowbus/Arguments.h"
#include "flowbus/CommandLine.h"
#include "flowbus/mqtt/MqttSettings.h"

namespace flowbus {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

ParseResult Parse(const std::vector<std::string>& args) { return ParseCommandLine(args); }

TEST(AddressListTest, AddressesRangesAndListsInOrderEachOnce) {
  auto parsed = ParseAddressList({"7", "1-3", "2,255", "0"});
  ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(parsed));
  EXPECT_THAT(std::get<std::vector<std::uint8_t>>(parsed), ElementsAre(7, 1, 2, 3, 255, 0));
}

TEST(AddressListTest, BadAddressesAreRefusedWithTheirText) {
  const std::pair<std::string, std::string> cases[] = {
      {"-1", "bad address '-1'"},
      {"256", "bad address '256'"},
      {"1-", "bad address range '1-'"},
      {"a", "bad address 'a'"},
      {"5-3", "empty address range '5-3'"},
      {"", "bad address ''"},
      {"1,,2", "bad address ''"},
      {"1-2-3", "bad address range"},
      {" 1", "bad address ' 1'"},
      {"+1", "bad address '+1'"},
      {"99999999999999999999", "bad address"},
  };
  for (const auto& [text, why] : cases) {
    auto parsed = ParseAddressList({text});
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << text;
    EXPECT_THAT(std::get<std::string>(parsed), HasSubstr(why)) << text;
  }
}

TEST(IntervalTest, UnitsAndBadIntervals) {
  const std::pair<std::string, seconds> good[] = {{"30s", seconds(30)},
                                                  {"10m", seconds(600)},
                                                  {"1h", seconds(3600)},
                                                  {"1d", seconds(86400)},
                                                  {"45", seconds(45)}};
  for (const auto& [text, value] : good) {
    auto parsed = ParseInterval(text);
    ASSERT_TRUE(std::holds_alternative<seconds>(parsed)) << text;
    EXPECT_EQ(std::get<seconds>(parsed), value) << text;
  }
  for (const std::string bad :
       {"0", "0m", "", "x", "10x", "m", "-5m", "1.5h", "367d", "99999999999999999999s"})
    EXPECT_TRUE(std::holds_alternative<std::string>(ParseInterval(bad))) << bad;
}

TEST(CommandLineTest, EachCommandWithItsOptions) {
  auto watch = Parse({"watch", "1-2", "9", "--every", "10m", "--csv", "r.csv", "--port", "/dev/ttyUSB0",
                      "--format", "json", "--mqtt", "mqtt://h", "--topic", "site/bus1", "--count", "3"});
  ASSERT_TRUE(watch.line) << watch.err;
  EXPECT_EQ(watch.line->command, Command::kWatch);
  EXPECT_THAT(watch.line->addresses, ElementsAre(1, 2, 9));
  EXPECT_EQ(watch.line->every, seconds(600));
  EXPECT_EQ(watch.line->csvPath, "r.csv");
  EXPECT_EQ(watch.line->port, "/dev/ttyUSB0");
  EXPECT_EQ(watch.line->format, Format::kJson);
  EXPECT_EQ(watch.line->topic, "site/bus1");
  EXPECT_EQ(watch.line->count, 3);

  auto search = Parse({"search", "--range", "0-20", "-q"});
  ASSERT_TRUE(search.line);
  EXPECT_EQ(search.line->rangeFirst, 0);
  EXPECT_EQ(search.line->rangeLast, 20);
  EXPECT_TRUE(search.line->quiet);
  EXPECT_EQ(search.line->port, "COM1");

  auto set = Parse({"set-address", "1", "5", "--yes"});
  ASSERT_TRUE(set.line);
  EXPECT_EQ(set.line->current, 1);
  EXPECT_EQ(set.line->next, 5);
  EXPECT_TRUE(set.line->yes);
}

TEST(CommandLineTest, BadCommandLinesGiveOneLineAndExitTwo) {
  const std::vector<std::string> cases[] = {
      {},
      {"frob"},
      {"read"},
      {"read", "256"},
      {"read", "-1"},
      {"read", "1", "--format", "xml"},
      {"search", "--range", "1-"},
      {"search", "--range", "9-3"},
      {"search", "--range", "1,3"},
      {"set-address", "1", "256"},
      {"set-address", "300", "5"},
      {"set-address", "1"},
      {"watch", "1"},
      {"watch", "1", "--every", "0"},
      {"watch", "1", "--every", "soon"},
      {"watch", "1", "--every", "1m", "--count", "0"},
      // MQTT's options only with --mqtt, and only what they can use.
      {"watch", "1", "--every", "1m", "--topic", "site/bus1"},
      {"watch", "1", "--every", "1m", "--mqtt-queue", "5"},
      {"watch", "1", "--every", "1m", "--mqtt-credentials", "c.txt"},
      {"watch", "1", "--every", "1m", "--mqtt-cafile", "ca.pem"},
      {"watch", "1", "--every", "1m", "--mqtt-spool", "/var/lib/flowbus/spool"},
      {"watch", "1", "--every", "1m", "--mqtt-spool-max", "1M"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtt://h", "--mqtt-cafile", "ca.pem"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtts://h", "--mqtt-cert", "c.pem"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtts://h", "--mqtt-key", "c.key"},
      {"watch", "1", "--every", "1m", "--mqtt", "broker.local"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtt://h", "--topic", "site/\xff"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtt://h", "--topic", "site/#"},
  };
  for (const auto& args : cases) {
    const ParseResult result = Parse(args);
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(result.line) << joined;
    EXPECT_EQ(result.exitCode, 2) << joined;
    EXPECT_EQ(result.err.rfind("flowbus: ", 0), 0u) << joined << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << joined << result.err;
  }
}

// Whatever else is wrong with it, a URL's password is never repeated.
TEST(CommandLineTest, APasswordInAUrlIsRefusedFirstAndNeverShown) {
  const std::vector<std::string> cases[] = {
      {"watch", "1", "--every", "1m", "--mqtt", "mqtt://meters:s3cret@broker.local"},
      {"watch", "1", "--every", "1m", "--mqtt", "http://meters:s3cret@broker.local"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtts://meters:s3cret@[::1]:bad"},
      {"watch", "1", "--every", "1m", "--mqtt", "mqtt://meters:s3cret@h", "--topic", "a/#"},
      {"watch", "1", "--every", "1m", "mqtt://meters:s3cret@broker.local"},  // taken for an address
  };
  for (const auto& args : cases) {
    const ParseResult result = Parse(args);
    EXPECT_EQ(result.exitCode, 2) << args.back();
    EXPECT_THAT(result.err, Not(HasSubstr("s3cret"))) << result.err;
    EXPECT_THAT(result.err, Not(HasSubstr("meters"))) << result.err;
  }
  EXPECT_THAT(Parse(cases[0]).err, HasSubstr("must not hold a user name or password"));
}

TEST(CommandLineTest, TlsOptionsWithAnMqttsUrl) {
  auto tls = Parse({"watch", "1", "--every", "1m", "--mqtt", "mqtts://[fd00::5]", "--mqtt-cafile", "ca.pem",
                    "--mqtt-cert", "me.pem", "--mqtt-key", "me.key"});
  ASSERT_TRUE(tls.line) << tls.err;
  EXPECT_EQ(tls.line->broker.host, "fd00::5");
  EXPECT_EQ(tls.line->broker.port, 8883);
  EXPECT_TRUE(tls.line->broker.tls);
  EXPECT_EQ(tls.line->mqttCaFile, "ca.pem");
  EXPECT_EQ(tls.line->mqttCertFile, "me.pem");
  EXPECT_EQ(tls.line->mqttKeyFile, "me.key");

  const std::pair<std::vector<std::string>, std::optional<std::string>> discovery[] = {
      {{}, std::nullopt},
      {{"--ha-discovery"}, "homeassistant"},
      {{"--ha-discovery=ha"}, "ha"},
      {{"--ha-discovery", "2"}, "homeassistant"},  // 2 is an address, not a prefix
  };
  for (const auto& [more, prefix] : discovery) {
    std::vector<std::string> args{"watch", "1", "--every", "1m", "--mqtt", "mqtt://h"};
    args.insert(args.end(), more.begin(), more.end());
    auto parsed = Parse(args);
    ASSERT_TRUE(parsed.line) << parsed.err;
    EXPECT_EQ(parsed.line->haDiscovery, prefix);
    EXPECT_EQ(parsed.line->addresses.size(), more.size() == 2 ? 2u : 1u);
  }
  EXPECT_EQ(Parse({"watch", "1", "--every", "1m", "--ha-discovery"}).exitCode, 2);  // without --mqtt
}

TEST(CommandLineTest, HelpForEachCommandAndVersion) {
  for (const std::string command : {"ports", "search", "read", "set-address", "watch"}) {
    const ParseResult help = Parse({command, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_THAT(help.out, HasSubstr("Usage: flowbus " + command)) << help.out;
  }
  EXPECT_THAT(Parse({"--help"}).out, HasSubstr("Exit codes: 0"));
  EXPECT_EQ(Parse({"--version"}).out, std::string("flowbus ") + FLOWBUS_VERSION + "\n");
}

TEST(MqttSettingsTest, BrokerUrls) {
  auto full = mqtt::ParseBrokerUrl("mqtt://broker.local:1884");
  ASSERT_TRUE(std::holds_alternative<mqtt::Broker>(full));
  EXPECT_EQ(std::get<mqtt::Broker>(full).host, "broker.local");
  EXPECT_EQ(std::get<mqtt::Broker>(full).port, 1884);
  EXPECT_EQ(std::get<mqtt::Broker>(mqtt::ParseBrokerUrl("mqtt://10.0.0.1")).port, 1883);
  const std::tuple<std::string, std::string, int, bool> good[] = {
      {"mqtts://broker.local", "broker.local", 8883, true},
      {"mqtts://broker.local:8884/", "broker.local", 8884, true},
      {"mqtt://[::1]", "::1", 1883, false},
      {"mqtt://[fd00::5]:1884", "fd00::5", 1884, false},
      {"mqtts://[::ffff:10.0.0.1]", "::ffff:10.0.0.1", 8883, true},
  };
  for (const auto& [url, host, port, tls] : good) {
    auto parsed = mqtt::ParseBrokerUrl(url);
    ASSERT_TRUE(std::holds_alternative<mqtt::Broker>(parsed)) << url << std::get<std::string>(parsed);
    EXPECT_EQ(std::get<mqtt::Broker>(parsed).host, host);
    EXPECT_EQ(std::get<mqtt::Broker>(parsed).port, port);
    EXPECT_EQ(std::get<mqtt::Broker>(parsed).tls, tls);
  }
  for (const std::string bad :
       {"", "broker", "http://broker", "mqtt://", "mqtt://:1883", "mqtt://h:0", "mqtt://h:65536",
        "mqtt://h:x", "mqtt://h:", "mqtts://", "mqtt://h/x", "mqtt://::1", "mqtt://[::1", "mqtt://[::1]x",
        "mqtt://[]", "mqtt://[host]", "mqtt://[::1]:", "mqtt://h h", "mqtt://h:1:2"})
    EXPECT_TRUE(std::holds_alternative<std::string>(mqtt::ParseBrokerUrl(bad))) << bad;
  EXPECT_EQ(mqtt::Describe({"::1", 1883, false}), "[::1]:1883");
  EXPECT_THAT(std::get<std::string>(mqtt::ParseBrokerUrl("mqtt://u:secret@h")),
              HasSubstr("must not hold a user"));
}

TEST(MqttSettingsTest, CredentialsFromAFileOrTheEnvironment) {
  unsetenv("FLOWBUS_MQTT_USERNAME");
  unsetenv("FLOWBUS_MQTT_PASSWORD");
  EXPECT_FALSE(std::get<std::optional<mqtt::Credentials>>(mqtt::LoadCredentials("")));

  setenv("FLOWBUS_MQTT_USERNAME", "meters", 1);
  setenv("FLOWBUS_MQTT_PASSWORD", "s3cret=", 1);
  auto fromEnvironment = std::get<std::optional<mqtt::Credentials>>(mqtt::LoadCredentials(""));
  ASSERT_TRUE(fromEnvironment);
  EXPECT_EQ(fromEnvironment->username, "meters");
  EXPECT_EQ(fromEnvironment->password, "s3cret=");

  const std::string file = ::testing::TempDir() + "flowbus-credentials";
  std::ofstream(file) << "# for the broker\r\nusername=site1\r\npassword=a=b c\r\n";
  auto fromFile = std::get<std::optional<mqtt::Credentials>>(mqtt::LoadCredentials(file));  // the file wins
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->username, "site1");
  EXPECT_EQ(fromFile->password, "a=b c");
  unsetenv("FLOWBUS_MQTT_USERNAME");
  unsetenv("FLOWBUS_MQTT_PASSWORD");

  std::ofstream(file) << "password=only\n";
  EXPECT_THAT(std::get<std::string>(mqtt::LoadCredentials(file)), HasSubstr("has no line username=NAME"));
  std::remove(file.c_str());
  EXPECT_THAT(std::get<std::string>(mqtt::LoadCredentials(file)), HasSubstr("cannot read"));

  setenv("FLOWBUS_MQTT_PASSWORD", "s3cret", 1);  // and no user name
  EXPECT_THAT(std::get<std::string>(mqtt::LoadCredentials("")), HasSubstr("needs its user name"));
  unsetenv("FLOWBUS_MQTT_PASSWORD");
}

TEST(MqttSettingsTest, CredentialsInTheClearToAnotherHostAreWarnedAbout) {
  const mqtt::Credentials credentials{"meters", "s3cret"};
  for (const std::string host : {"localhost", "127.0.0.1", "127.1.2.3", "::1", "LOCALHOST."})
    EXPECT_FALSE(mqtt::PlainCredentialsWarning({host, 1883, false}, credentials)) << host;
  for (const std::string host : {"broker.local", "10.0.0.1", "127.0.0.1.example", "fd00::1", "127.0.0.256"})
    EXPECT_THAT(mqtt::PlainCredentialsWarning({host, 1883, false}, credentials).value_or(""),
                HasSubstr("unencrypted"))
        << host;
  EXPECT_FALSE(mqtt::PlainCredentialsWarning({"broker.local", 8883, true}, credentials));
  EXPECT_FALSE(mqtt::PlainCredentialsWarning({"broker.local", 1883, false}, std::nullopt));
}

TEST(MqttSettingsTest, TopicPrefixes) {
  for (const std::string good : {"flowbus", "site/bus1", "zähler/ü", "a b/c"})
    EXPECT_FALSE(mqtt::TopicPrefixProblem(good)) << good;
  const std::pair<std::string, std::string> bad[] = {
      {"", "not empty"},
      {"site/\xff", "not valid UTF-8"},
      {"site/\xc3", "not valid UTF-8"},
      {"\xed\xa0\x80", "not valid UTF-8"},  // a UTF-16 surrogate
      {"site\tbus", "control character"},
      {std::string("si\0te", 5), "control character"},
      {"a/+/b", "without + or #"},
      {"a/#", "without + or #"},
      {"a/", "nor ending in /"},
      {"$SYS/x", "not starting with $"},
      {std::string(70000, 'a'), "longer than"},
  };
  for (const auto& [prefix, why] : bad)
    EXPECT_THAT(mqtt::TopicPrefixProblem(prefix).value_or(""), HasSubstr(why)) << prefix.substr(0, 20);
}

}  // namespace
}  // namespace flowbus
