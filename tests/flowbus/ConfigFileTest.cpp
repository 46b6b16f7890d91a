// `watch --config FILE`: the watch's options as key = value lines, the
// command line overriding them, and each fault refused with its file and line.

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "flowbus/CommandLine.h"

namespace flowbus {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class ConfigFileTest : public ::testing::Test {
 protected:
  // The file is named by process id, so concurrent test processes do not share it; the destructor
  // removes it.
  ConfigFileTest()
      : path_((std::filesystem::temp_directory_path() / ("flowbus-" + std::to_string(::getpid()) + ".conf"))
                  .string()) {}
  ~ConfigFileTest() override { std::filesystem::remove(path_); }

  ParseResult WithFile(const std::string& text, std::vector<std::string> more = {}) {
    // Each call overwrites the file, then parses watch --config FILE followed by any further
    // arguments.
    std::ofstream(path_) << text;
    std::vector<std::string> args{"watch", "--config", path_};
    args.insert(args.end(), more.begin(), more.end());
    return ParseCommandLine(args);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(ConfigFileTest, EveryWatchOptionIsAKeyAndTheCommandLineOverrides) {
  // Covers comment lines, a blank line, a trailing comment, surrounding spaces, a quoted value, an
  // address range and word booleans in one file.
  const std::string site =
      "# site 1, the meters in the cellar\n"
      "\n"
      "addresses = 1 5 10-11\n"
      "every = 1d   # once a day\n"
      "at = 00:00\n"
      "local = true\n"
      "  port = /dev/serial/by-id/usb-adapter  \n"
      "csv = \"/var/lib/flowbus/site1-%Y-%m.csv\"\n"
      "raw = no\n"
      "mqtt = mqtt://broker.local\n"
      "mqtt-queue = 500\n";
  const ParseResult parsed = WithFile(site);
  ASSERT_TRUE(parsed.line) << parsed.err;
  const CommandLine& line = *parsed.line;
  EXPECT_EQ(line.command, Command::kWatch);
  EXPECT_THAT(line.addresses, ElementsAre(1, 5, 10, 11));
  // 1d is read as 24 hours, and at = 00:00 as zero minutes past midnight.
  EXPECT_EQ(line.every, hours(24));
  EXPECT_EQ(line.at, minutes(0));
  EXPECT_TRUE(line.local);
  EXPECT_FALSE(line.raw);
  EXPECT_EQ(line.port, "/dev/serial/by-id/usb-adapter");
  EXPECT_EQ(line.csvPath, "/var/lib/flowbus/site1-%Y-%m.csv");
  EXPECT_EQ(line.queueLimit, 500u);

  // The positional address 7 replaces the file's whole list instead of adding to it, and -pCOM2 is
  // the short option with its value attached.
  const ParseResult overridden = WithFile(site, {"7", "--every", "1h", "-pCOM2", "--raw"});
  ASSERT_TRUE(overridden.line) << overridden.err;
  EXPECT_THAT(overridden.line->addresses, ElementsAre(7));
  EXPECT_EQ(overridden.line->every, hours(1));
  EXPECT_EQ(overridden.line->port, "COM2");
  EXPECT_TRUE(overridden.line->raw);
  EXPECT_EQ(overridden.line->at, minutes(0));  // the rest still from the file
}

TEST_F(ConfigFileTest, FaultsAreRefusedWithFileAndLineAndExitTwo) {
  struct Case {
    std::string text, said;
  };
  // Each text holds one fault; the expected text starts at the colon before the line number, and
  // the path in front of it is checked on its own. Lines are counted with comments and blanks
  // included, as the interval case's :3: shows.
  const Case cases[] = {
      {"addresses = 1\nevry = 10m\n", ":2: unknown key 'evry'"},
      {"addresses = 1\nevery = 10m\nevery = 1h\n", ":3: 'every' is given twice (first on line 2)"},
      {"addresses = 1\nevery 10m\n", ":2: expected key = value"},
      {"addresses = 1\nevery = 10m\nraw = maybe\n", ":3: 'raw' takes true or false, not 'maybe'"},
      {"# meters\naddresses = 1\nevery = 10x\n", ":3: --every: bad interval '10x'"},
      {"addresses = 1 300\nevery = 10m\n", ":1: bad address '300'"},
      {"addresses = 1\nevery = 10m\nmqtt = mqtt://b\nmqtt-queue = 0\n", ":4: --mqtt-queue"},
      {"addresses = 1\nevery = 5h\nat = 01:00\n", ":3: --at takes an interval of whole days"},
      {"every = 10m\n", "addresses"},  // nothing to read, named though no line holds it
  };
  for (const Case& c : cases) {
    const ParseResult parsed = WithFile(c.text);
    EXPECT_FALSE(parsed.line) << c.text;
    // Every refusal gives exit code 2 and names the config file.
    EXPECT_EQ(parsed.exitCode, 2) << c.text;
    EXPECT_THAT(parsed.err, HasSubstr(Path())) << c.text;
    EXPECT_THAT(parsed.err, HasSubstr(c.said)) << c.text;
  }
  // A file that cannot be read is refused with the same exit code.
  const ParseResult missing = ParseCommandLine({"watch", "--config", Path() + ".missing"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_THAT(missing.err, HasSubstr(".missing: cannot be read"));
}

TEST_F(ConfigFileTest, TheExampleNamesEveryKeyWithItsHelp) {
  const ParseResult example = ParseCommandLine({"watch", "--config-example"});
  EXPECT_EQ(example.exitCode, 0);
  // The example lists each key commented out, some with their defaults, and leaves out config
  // itself.
  for (const char* key : {"#addresses = ", "#every = ", "#at = ", "#local = false",
                          "#csv = ", "#mqtt = ", "#mqtt-queue = 10000", "#raw = false", "#port = COM1"})
    EXPECT_THAT(example.out, HasSubstr(key));
  EXPECT_THAT(example.out, Not(HasSubstr("#config")));
}

}  // namespace
}  // namespace flowbus
