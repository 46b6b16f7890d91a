#include "flowbus/CommandLine.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>

#include "flowbus/Arguments.h"
#include "flowbus/ConfigFile.h"
#include "flowbus/Schedule.h"

namespace flowbus {
namespace {

constexpr char kDescription[] =
    "Reads flow meters on an RS-485 bus: finds them, reads them, changes their address, and watches them "
    "on a schedule with a CSV record and MQTT.";

constexpr char kFooter[] =
    "Exit codes: 0 all meters read (search: some found; set-address: change confirmed), 1 some meter did "
    "not answer or the change was refused or not confirmed, 2 bad command line (nothing sent), 3 the port "
    "could not be opened, 4 (watch) output incomplete, 130 stopped by Ctrl+C, 143 stopped by SIGTERM.";

constexpr char kColumns[] =
    "CSV columns: "
    "time,address,state,state_text,dn,flow_m3h,volume_m3,hours,flow_count,volume_count,reason[,raw]; "
    "JSON: one object per line with the same names. Both use '.' as decimal point and numbers as numbers; "
    "time is "
    "ISO 8601 UTC; state is ok, deposits, error or no_answer, state_text the poller window's text. A value "
    "the "
    "window leaves blank is empty (CSV) or null (JSON); dn, flow_m3h and volume_m3 are blank when the meter "
    "reports no DN (the counts are given). reason says why a meter was missed (empty when read): silence "
    "(no answer at all), echo (the request came back), garbage (bytes that make no answer), bad_crc, "
    "wrong_address (an answer from another address), short (answers cut short), late (answers after the "
    "wait); flowbus doctor tells more.";

constexpr char kWatchFooter[] =
    "MQTT: each reading goes as a JSON object to PREFIX/<address> (QoS 1, retained); PREFIX/status holds "
    "\"online\" while flowbus watches and \"offline\" after (also as the last will). The user name and "
    "password "
    "come from FLOWBUS_MQTT_USERNAME and FLOWBUS_MQTT_PASSWORD, or from --mqtt-credentials FILE with lines "
    "username=NAME and password=SECRET; never from the command line. mqtts:// checks the broker's "
    "certificate against the system's CA store (or --mqtt-cafile) and the host name of the URL.";

struct Raw {  // texts as typed, checked after CLI11 is done
  std::string format = "table";
  std::string range = "0-255";
  std::vector<std::string> addresses;
  std::string current, next, every, at, config;
  bool configExample = false;
};

// A user name and password typed into any URL (scheme://USER:PASSWORD@HOST) are
// never repeated, whichever message quotes the text.
std::string WithoutUserParts(std::string text) {
  for (auto scheme = text.find("://"); scheme != std::string::npos; scheme = text.find("://", scheme + 3)) {
    const auto start = scheme + 3;
    const auto end = text.find_first_of(" '\"", start);
    const auto at = text.rfind('@', end == std::string::npos ? std::string::npos : end - 1);
    if (at != std::string::npos && at >= start) text.replace(start, at - start, "...");
  }
  return text;
}

constexpr int kUsageExit = 2;

ParseResult Usage(const std::string& why) {
  return {std::nullopt, kUsageExit, "", "flowbus: " + WithoutUserParts(why) + "\n"};
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

template <typename T>
bool Take(Parsed<T> parsed, T& into, std::string& why) {
  if (auto* text = std::get_if<std::string>(&parsed)) {
    why = *text;
    return false;
  }
  into = std::get<T>(parsed);
  return true;
}

void AddCommonOptions(CLI::App& command, CommandLine& line, Raw& raw) {
  command.add_option("-p,--port", line.port, "COM1, COM2 or a serial device path")
      ->default_str("COM1")
      ->type_name("PORT");
  command.add_option("-f,--format", raw.format, "table (for people), csv or json (one object per line)")
      ->check(CLI::IsMember({"table", "csv", "json"}))
      ->default_str("table")
      ->type_name("FORMAT");
}

// A command of flowbus, with the options every command takes.
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     CommandLine& line, Raw& raw) {
  CLI::App* command = app.add_subcommand(name, description);
  AddCommonOptions(*command, line, raw);
  return command;
}

// The meters a reading command reads, and whether it shows their bytes.
void AddAddresses(CLI::App& command, Raw& raw) {
  command.add_option("addresses", raw.addresses, "addresses and ranges, e.g. 1 5 10-12 or 1,5")
      ->required()
      ->type_name("ADDR...");
}
void AddRawFlag(CLI::App& command, CommandLine& line) {
  command.add_flag("--raw", line.raw, "also the thirteen bytes each meter delivered, in hex");
}

// The options that only mean something with --mqtt.
constexpr const char* kMqttOptions[] = {"--topic",       "--mqtt-queue",     "--mqtt-credentials",
                                        "--mqtt-cafile", "--mqtt-cert",      "--mqtt-key",
                                        "--mqtt-spool",  "--mqtt-spool-max", "--ha-discovery"};

void AddMqttOptions(CLI::App& watch, CommandLine& line) {
  watch
      .add_option("--mqtt", line.mqttUrl,
                  "publish readings to the broker at mqtt://HOST[:PORT] or, over TLS, mqtts://HOST[:PORT]")
      ->type_name("URL");
  watch.add_option("--topic", line.topic, "topic prefix")->default_str("flowbus")->type_name("PREFIX");
  watch
      .add_option("--mqtt-credentials", line.credentialsFile,
                  "file with username= and password= lines, readable by its owner alone; a service reads the "
                  "copy systemd hands over under the file's name (see CREDENTIALS_DIRECTORY)")
      ->type_name("FILE");
  watch.add_option("--mqtt-queue", line.queueLimit, "readings kept while the broker is away")
      ->default_str("10000")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  watch
      .add_option("--mqtt-cafile", line.mqttCaFile,
                  "mqtts: the CA certificates (PEM) the broker's certificate must come from, instead of the "
                  "system's")
      ->type_name("FILE");
  watch
      .add_option("--mqtt-cert", line.mqttCertFile, "mqtts: this client's certificate (PEM), with --mqtt-key")
      ->type_name("FILE");
  watch
      .add_option("--mqtt-key", line.mqttKeyFile,
                  "mqtts: the private key (PEM) of --mqtt-cert, readable by its owner alone; a service reads "
                  "the copy systemd hands over under the file's name")
      ->type_name("FILE");
  watch
      .add_option("--mqtt-spool", line.mqttSpool,
                  "keep the readings the broker has not acknowledged in DIR, so a restart loses none")
      ->type_name("DIR");
  watch.add_option("--mqtt-spool-max", line.mqttSpoolMax, "bytes the spool may hold (k, M, G suffixes)")
      ->transform(CLI::AsSizeValue(false))
      ->default_str("16M")
      ->type_name("SIZE");
  watch
      .add_option(
          "--ha-discovery", line.haDiscovery,
          "at each connection, publish discovery configs for each meter (flow, volume, hours, state, DN) "
          "under PREFIX (default homeassistant; write --ha-discovery=PREFIX), and clear those of meters "
          "no longer watched")
      ->expected(0, 1)
      ->type_name("[PREFIX]");
}

// Checked as soon as the command line is read: a URL that holds credentials
// is refused before anything else looks at it.
std::optional<std::string> MqttProblem(const CLI::App& watch, CommandLine& line) {
  if (watch.count("--mqtt") == 0) {
    for (const char* option : kMqttOptions)
      if (watch.count(option) > 0) return std::string(option) + " needs --mqtt URL";
    return std::nullopt;
  }
  std::string why;
  if (!Take(mqtt::ParseBrokerUrl(line.mqttUrl), line.broker, why)) return why;
  if (auto problem = mqtt::TopicPrefixProblem(line.topic)) return problem;
  if (watch.count("--ha-discovery") > 0) {
    if (!line.haDiscovery || line.haDiscovery->empty()) line.haDiscovery = "homeassistant";
    if (auto problem = mqtt::TopicPrefixProblem(*line.haDiscovery)) return "--ha-discovery: " + *problem;
  }
  if (!line.broker.tls)
    for (const char* option : {"--mqtt-cafile", "--mqtt-cert", "--mqtt-key"})
      if (watch.count(option) > 0) return std::string(option) + " needs an mqtts:// URL";
  if (line.mqttCertFile.empty() != line.mqttKeyFile.empty()) return "--mqtt-cert and --mqtt-key go together";
  return std::nullopt;
}

std::vector<ConfigKey> WatchKeys(const CLI::App& watch);

struct Commands {
  CLI::App *ports, *search, *read, *set, *watch, *doctor;
};

// flowbus's commands and their options, into `line` and `raw`.
Commands Build(CLI::App& app, CommandLine& line, Raw& raw) {
  app.set_version_flag("--version", kVersion);
  app.require_subcommand(1, 1);

  auto* ports =
      AddCommand(app, "ports", "List the serial devices present and what COM1 and COM2 stand for", line, raw);

  auto* search = AddCommand(
      app, "search", "Probe each address of a range (665 ms each) and print those that answer", line, raw);
  search->add_option("-r,--range", raw.range, "addresses to probe, N-M")
      ->default_str("0-255")
      ->type_name("N-M");
  search->add_flag("-q,--quiet", line.quiet, "no progress on standard error");

  auto* read = AddCommand(
      app, "read", "Read meters: DN, state, flow m³/h, volume m³, hours (three attempts each)", line, raw);
  AddAddresses(*read, raw);
  AddRawFlag(*read, line);
  read->add_flag("-q,--quiet", line.quiet, "no progress on standard error");

  auto* set =
      AddCommand(app, "set-address",
                 "Give the meter at CURRENT the address NEW, and check that it answers there", line, raw);
  set->add_option("current", raw.current, "the meter's address now")->required()->type_name("CURRENT");
  set->add_option("new", raw.next, "its new address, not taken by another meter")
      ->required()
      ->type_name("NEW");
  set->add_flag("-y,--yes", line.yes, "do not ask on a terminal");

  auto* watch = AddCommand(
      app, "watch", "Read meters on a schedule aligned to the interval, to a CSV file and MQTT", line, raw);
  AddAddresses(*watch, raw);
  watch->add_option("-e,--every", raw.every, "interval: 30s, 10m, 1h, 1d")->required()->type_name("INTERVAL");
  watch->add_option("--at", raw.at, "time of day of the slots, HH:MM (with whole-day or whole-hour --every)")
      ->type_name("HH:MM");
  watch->add_flag("--local", line.local,
                  "--csv file names and, with a whole-day or whole-hour --every, the slots in the local time "
                  "zone (a daily slot stays at its local time across daylight saving changes)");
  watch->add_option("-n,--count", line.count, "stop after this many polls")
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  watch
      ->add_option("--csv", line.csvPath,
                   "append one row per reading to FILE (header once; never truncated); strftime "
                   "conversions make one file a month or a day, e.g. site1-%Y-%m.csv (UTC, or local with "
                   "--local)")
      ->type_name("FILE");
  watch
      ->add_option(
          "--status-file", line.statusFile,
          "after each poll, replace FILE with a JSON report: port, last polls and whether the clock was "
          "synchronised for the last, each meter's readings and misses, CSV and MQTT state (also to "
          "PREFIX/health with --mqtt)")
      ->type_name("FILE");
  AddMqttOptions(*watch, line);
  AddRawFlag(*watch, line);
  watch
      ->add_option("--config", raw.config,
                   "read the options from FILE, one 'key = value' a line, the key an option's long name "
                   "(the command line overrides it); see --config-example")
      ->type_name("FILE");
  watch->add_flag("--config-example", raw.configExample,
                  "print a configuration file with every key explained, and exit");
  watch->footer(
      std::string(kColumns) + "\n\n" + kWatchFooter +
      "\n\nWithout its adapter (unplugged, no permission, held by another program) the watch keeps its "
      "schedule, says so once and again once the port opens, and reads at every slot. So it does when the "
      "CSV file, the status file or the spool cannot be written at the start (a folder not mounted yet, no "
      "permission, a read-only disk): it says so, the CSV readings wait in memory for the file, the status "
      "file is tried after each poll, and without its spool the readings wait for the broker in memory "
      "only.\n\nExit codes: 0 every reading answered, 1 some did not, 2 bad command line or configuration, "
      "or a file that is not there or may not be read (credentials, key, CA) or is no flowbus CSV file: "
      "nothing a restart mends, 3 (with --count) the port never opened, 4 output incomplete: readings left "
      "unwritten in the CSV file or not published to the broker (also after a stop), 130/143 stopped by "
      "Ctrl+C/SIGTERM; a second Ctrl+C or SIGTERM during the stop ends it at once.");
  read->footer(
      std::string(kColumns) +
      "\n\nExit codes: 0 every meter read, 1 some did not answer, 2 bad command line, 3 the port could "
      "not be opened, 130/143 stopped.");
  search->footer(
      "Exit codes: 0 some meter answered, 1 none did, 2 bad command line, 3 the port could not be "
      "opened, 130/143 stopped.");
  set->footer(
      "Exit codes: 0 the meter answers at NEW, 1 refused (a meter answers at NEW, or no confirmation "
      "typed) or not confirmed (nothing answers at NEW after the change), 2 bad command line, 3 the "
      "port could not be opened, 130/143 stopped.");
  auto* doctor =
      AddCommand(app, "doctor",
                 "Find out why meters do not answer: checks the port, its access and holders, the "
                 "services that take adapters, the line and the meters, and names the causes that fit",
                 line, raw);
  doctor->add_option("addresses", raw.addresses, "meters to probe (default 1 to 5), e.g. 1 5 10-12")
      ->type_name("[ADDR...]");
  doctor->footer(
      "Output: each check with its result and fix, then the verdict: what was seen, the causes it fits "
      "(most likely first) and what to do; --format json writes one object for a support ticket. Exit "
      "codes: 0 the bus works (warnings aside), 1 a check failed or the verdict names a fault, 2 bad "
      "command line, 3 the port could not be used, 130/143 stopped.");
  ports->footer(
      "COM1 and COM2 stand for the devices chosen in the windows, or COMPORT_COM1 and COMPORT_COM2 when "
      "set.");
  app.footer(kFooter);  // after the commands, which would inherit it
  return {ports, search, read, set, watch, doctor};
}

ParseResult ParseArgs(const std::vector<std::string>& args) {
  CommandLine line;
  Raw raw;
  CLI::App app(kDescription, "flowbus");
  const auto [ports, search, read, set, watch, doctor] = Build(app, line, raw);
  if (!args.empty() && args.front() == "watch" &&
      std::find(args.begin(), args.end(), "--config-example") != args.end())
    return {std::nullopt, 0, ConfigExample(WatchKeys(*watch)), ""};
  (void)ports;

  const auto commands = app.get_subcommands([](CLI::App*) { return true; });
  const bool known = std::any_of(commands.begin(), commands.end(), [&](const CLI::App* c) {
    return !args.empty() && c->get_name() == args.front();
  });
  if (!args.empty() && !args.front().empty() && args.front().front() != '-' && !known)
    return Usage("unknown command '" + args.front() +
                 "'; the commands are ports, search, read, set-address, watch, doctor");
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return {std::nullopt, 0, app.help(), ""};
  } catch (const CLI::CallForAllHelp&) {
    return {std::nullopt, 0, app.help("", CLI::AppFormatMode::All), ""};
  } catch (const CLI::CallForVersion&) {
    return {std::nullopt, 0, std::string(kVersion) + "\n", ""};
  } catch (const CLI::ParseError& e) {
    // A subcommand's --help arrives here too, as CallForHelp from that subcommand.
    for (CLI::App* sub : app.get_subcommands())
      if (sub->count("--help") > 0) return {std::nullopt, 0, sub->help(), ""};
    std::string what = e.what();
    if (what.empty()) what = "bad command line";
    return Usage(what + " (see flowbus --help)");
  }

  std::string why;
  line.format = raw.format == "csv" ? Format::kCsv : raw.format == "json" ? Format::kJson : Format::kTable;
  if (search->parsed()) {
    line.command = Command::kSearch;
    std::vector<std::uint8_t> range;
    if (!Take(ParseAddressList({raw.range}), range, why)) return Usage(why);
    line.rangeFirst = range.front();
    line.rangeLast = range.back();
    if (raw.range.find(',') != std::string::npos) return Usage("--range takes one range N-M");
  } else if (read->parsed() || watch->parsed()) {
    line.command = read->parsed() ? Command::kRead : Command::kWatch;
    if (!Take(ParseAddressList(raw.addresses), line.addresses, why)) return Usage(why);
    if (watch->parsed()) {
      if (!Take(ParseInterval(raw.every), line.every, why)) return Usage("--every: " + why);
      if (!raw.at.empty()) {
        std::chrono::minutes at{};
        if (!Take(ParseTimeOfDay(raw.at), at, why)) return Usage("--at: " + why);
        line.at = at;
      }
      if (auto problem = ScheduleProblem({line.every, line.at, line.local})) return Usage(*problem);
      if (auto problem = MqttProblem(*watch, line)) return Usage(*problem);
    }
  } else if (doctor->parsed()) {
    line.command = Command::kDoctor;
    if (!raw.addresses.empty() && !Take(ParseAddressList(raw.addresses), line.addresses, why))
      return Usage(why);
    if (line.format == Format::kCsv) return Usage("doctor writes a table or json, not csv");
  } else if (set->parsed()) {
    line.command = Command::kSetAddress;
    if (!Take(ParseAddress(raw.current), line.current, why)) return Usage("CURRENT: " + why);
    if (!Take(ParseAddress(raw.next), line.next, why)) return Usage("NEW: " + why);
  }
  return {line, 0, "", ""};
}

// The watch's options as keys of a configuration file.
std::vector<ConfigKey> WatchKeys(const CLI::App& watch) {
  std::vector<ConfigKey> keys;
  for (const CLI::Option* option : watch.get_options()) {
    ConfigKey key;
    key.positional = !option->nonpositional();
    key.name = key.positional ? option->get_name(true, false) : option->get_lnames().front();
    if (key.name == "help" || key.name == "config" || key.name == "config-example") continue;
    for (const std::string& n : option->get_snames()) key.otherNames.push_back("-" + n);
    for (const std::string& n : option->get_lnames()) key.otherNames.push_back("--" + n);
    key.flag = !key.positional && option->get_expected_max() == 0;
    key.help = option->get_description();
    key.typeName = option->get_type_name();
    key.defaultText = option->get_default_str();
    key.required = option->get_required();
    keys.push_back(key);
  }
  return keys;
}

// The line of the configuration file that `error` (of the whole command
// line) comes from: the one whose option it names, else the first that
// fails on its own.
std::optional<int> Culprit(const std::string& error, const std::vector<ConfigEntry>& entries,
                           const std::vector<ConfigKey>& keys, std::string& ownError) {
  const auto names = [&error](const std::string& key) {  // "--mqtt" in "--mqtt-queue: ..." is no mention
    for (auto at = error.find("--" + key); at != std::string::npos; at = error.find("--" + key, at + 1)) {
      const std::size_t end = at + 2 + key.size();
      if (end == error.size() || !(std::isalnum(static_cast<unsigned char>(error[end])) || error[end] == '-'))
        return true;
    }
    return false;
  };
  for (const ConfigEntry& entry : entries)
    if (names(entry.key)) return entry.line;
  for (const ConfigEntry& entry : entries) {
    const auto key =
        std::find_if(keys.begin(), keys.end(), [&](const ConfigKey& k) { return k.name == entry.key; });
    std::vector<std::string> trial{"watch"};
    if (!key->positional) trial.push_back("1");
    if (entry.key != "every") trial.push_back("--every=1m");
    const auto own = EntryArguments(entry, *key);
    trial.insert(trial.end(), own.begin(), own.end());
    const ParseResult alone = ParseArgs(trial);
    if (!alone.line && alone.exitCode == kUsageExit) {
      ownError = alone.err;
      return entry.line;
    }
  }
  return std::nullopt;
}

// `--ha-discovery` takes its prefix only joined by '=': on its own it must not
// take the next word, which in `--ha-discovery 2` is an address.
std::vector<std::string> DiscoveryPrefixJoined(std::vector<std::string> args) {
  for (std::string& arg : args) {
    if (arg == "--") break;
    if (arg == "--ha-discovery") arg = "--ha-discovery=homeassistant";
  }
  return args;
}

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& given) {
  if (given.empty() || given.front() != "watch") return ParseArgs(given);
  const std::vector<std::string> args = DiscoveryPrefixJoined(given);
  // --config FILE or --config=FILE: its options first, where the command line leaves them out.
  std::string path;
  std::vector<std::string> own;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--config" && i + 1 < args.size())
      path = args[++i];
    else if (args[i].starts_with("--config="))
      path = args[i].substr(9);
    else
      own.push_back(args[i]);
  }
  if (path.empty()) return ParseArgs(args);
  CommandLine unused;
  Raw raw;
  CLI::App app(kDescription, "flowbus");
  const std::vector<ConfigKey> keys = WatchKeys(*Build(app, unused, raw).watch);
  auto read = ReadConfig(path, keys);
  if (auto* why = std::get_if<std::string>(&read)) return Usage(*why);
  const auto& entries = std::get<std::vector<ConfigEntry>>(read);
  std::vector<std::string> merged{"watch"};
  const auto fromFile = ConfigArguments(entries, keys, own);
  merged.insert(merged.end(), fromFile.begin(), fromFile.end());
  merged.insert(merged.end(), own.begin(), own.end());
  ParseResult result = ParseArgs(merged);
  if (result.line || result.exitCode != kUsageExit) return result;
  std::string error = result.err;
  std::string ownError;
  const auto line = Culprit(error, entries, keys, ownError);
  if (!ownError.empty()) error = ownError;
  const std::string prefix = "flowbus: ";
  if (error.starts_with(prefix)) error.erase(0, prefix.size());
  return Usage(path + (line ? ":" + std::to_string(*line) : "") + ": " + Trimmed(error));
}

}  // namespace flowbus
