/*
 * Tests bussim's device-file parser and command-line parser. ParseDeviceFile turns text with one
 * meter per line, an address followed by fields, into meters or a single error naming the file,
 * line and field. LoadDeviceFile checks the path's kind and size before parsing. ParseOptions
 * yields either options or a message with an exit code: 0 for help, 2 for a mistake.
 */
#include "bussim/DeviceFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "bussim/Options.h"
#include "meter/DemoMeters.h"

namespace bussim {
namespace {

TEST(DeviceFile, ReadsMetersWithReadingsAndFaults) {
  // Blank lines, whole-line and trailing comments, leading spaces and tabs are all allowed. A
  // second meter at address 1 is kept as its own meter, which makes five meters in all.
  const DeviceFileResult r = ParseDeviceFile(
      "# test bus\n"
      "\n"
      "1   dn=7 flow=1000 hours=12345 volume=123456789 deposit=50   # the DN 50 reading\n"
      "  12 error=3 dn=10 volume10m=2\n"
      "30\tbytes=00E80339300015CD5B07003207 moving late=2500 failfirst=2 short=1 extra=3\n"
      "255 silent badcrc wrongaddr echo lateonce=13\n"
      "1   dn=3   # a second meter at address 1\n",
      "bus.txt");
  ASSERT_EQ(r.error, "");
  ASSERT_EQ(r.meters.size(), 5u);
  EXPECT_EQ(r.meters[0].Address(), 1);
  EXPECT_EQ(r.meters[0].Bytes(), meter::kExampleBytes);
  // Named fields fill single data bytes: error=3 goes to b0, volume10m=2 to b10 and dn=10 to b12.
  EXPECT_EQ(r.meters[1].Bytes(), (meter::DataBytes{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 255, 10}));
  EXPECT_EQ(r.meters[2].Bytes(), meter::kExampleBytes);
  const meter::Faults& f = r.meters[2].GetFaults();
  EXPECT_TRUE(f.moving);
  EXPECT_EQ(f.lateBy, std::chrono::milliseconds(2500));
  EXPECT_EQ(f.failFirst, 2);
  EXPECT_EQ(f.missingBytes, 1);
  EXPECT_EQ(f.extraBytes, 3);
  const meter::Faults& g = r.meters[3].GetFaults();
  EXPECT_TRUE(g.silent && g.garbledChecksum && g.wrongAddress && g.echo);
  EXPECT_FALSE(g.moving);
  EXPECT_EQ(g.lateOnceOn, 13);
  // A meter without lateonce keeps it unset rather than defaulting it to a register number.
  EXPECT_EQ(f.lateOnceOn, std::nullopt);
  EXPECT_EQ(r.meters[4].Address(), 1);
  EXPECT_EQ(r.meters[4].Bytes()[12], 3);
}

TEST(DeviceFile, NamesTheLineAndFieldOfEachMistake) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"1 dn=7\n256 dn=1\n", "f:2: field 1 '256': the address must be a whole number from 0 to 255"},
      {"x1\n", "f:1: field 1 'x1': the address must be a whole number from 0 to 255"},
      {"1 flow=16640\n", "f:1: field 2 'flow=16640': flow must be a whole number from 0 to 16639"},
      {"1 dn=7 flow=-1\n", "f:1: field 3 'flow=-1': flow must be a whole number from 0 to 16639"},
      {"1 dn=\n", "f:1: field 2 'dn=': dn must be a whole number from 0 to 15"},
      {"1 volume=4294967296\n",
       "f:1: field 2 'volume=4294967296': volume must be a whole number from 0 to 4294967295"},
      {"1 bytes=00E8\n", "f:1: field 2 'bytes=00E8': bytes must be 26 hexadecimal digits (b0 to b12)"},
      {"1 bytes=00E80339300015CD5B070032ZZ\n",
       "f:1: field 2 'bytes=00E80339300015CD5B070032ZZ': bytes must be 26 hexadecimal digits (b0 to b12)"},
      {"1 colour=red\n", "f:1: field 2 'colour=red': unknown field 'colour'"},
      {"1 silent=1\n", "f:1: field 2 'silent=1': 'silent' takes no value"},
      {"1 short=9\n", "f:1: field 2 'short=9': short must be a whole number from 1 to 8"},
      {"1 lateonce=256\n", "f:1: field 2 'lateonce=256': lateonce must be a whole number from 0 to 255"},
      {"1 lateonce\n", "f:1: field 2 'lateonce': lateonce must be a whole number from 0 to 255"},
      {"# nothing\n\n", "f: no meters (one line per meter: ADDRESS [field=value]...)"},
      // Text from the file is shown with its control and non-ASCII bytes escaped.
      {"1 \x1b[2J=1\n", "f:1: field 2 '\\x1B[2J=1': unknown field '\\x1B[2J'"},
      {"\x9b"
       "1\n",
       "f:1: field 1 '\\x9B1': the address must be a whole number from 0 to 255"},
  };
  // Each error has the form "file:line: field N 'text': reason". Field 1 is the address, and later
  // fields are counted across whitespace.
  for (const auto& c : cases) {
    const DeviceFileResult r = ParseDeviceFile(c.text, "f");
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// Joins up to 30 random pieces per round, seeded for repeatable runs. Exactly one of meters and
// error must be non-empty, and the error must stay printable ASCII even when NUL, ESC or CR appear
// in the input.
TEST(DeviceFile, AnyTextGivesMetersOrAnError) {
  const std::string pieces[] = {"1",
                                "255",
                                "256",
                                "-1",
                                " ",
                                "\t",
                                "\n",
                                "#",
                                "=",
                                "dn=",
                                "dn=15",
                                "flow=",
                                "bytes=",
                                "00",
                                "FF",
                                "zz",
                                "late=99999999999999999999",
                                "silent",
                                "lateonce=300",
                                "\r",
                                std::string(1, '\0'),
                                "\x1b"};
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1), length(0, 30);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (std::size_t i = length(random); i > 0; --i) text += pieces[pick(random)];
    const DeviceFileResult r = ParseDeviceFile(text, "f");
    EXPECT_NE(r.meters.empty(), r.error.empty()) << text;
    const bool printable =
        std::all_of(r.error.begin(), r.error.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    EXPECT_TRUE(printable) << r.error;
  }
}

TEST(DeviceFile, MissingFileIsReported) {
  EXPECT_EQ(LoadDeviceFile("/nonexistent/bus.txt").error, "/nonexistent/bus.txt: cannot be read");
}

// Endless, blocking or huge inputs are refused at once, without reading them.
TEST(DeviceFile, WhatIsNotASmallRegularFileIsRefused) {
  char pattern[] = "/tmp/bussim-devices-XXXXXX";
  // mkdtemp replaces the XXXXXX in `pattern` in place, so `pattern` then names the new directory.
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string fifo = dir / "fifo", big = dir / "big.txt", largest = dir / "largest.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // "1\n" plus kMaxDeviceFileBytes - 2 comment bytes makes `largest` exactly the limit, which is
  // accepted. `big` is one byte more and is refused.
  std::string comments(kMaxDeviceFileBytes - 2, '#');
  std::ofstream(largest) << "1\n" << comments;
  std::ofstream(big) << "1\n" << comments << "#";
  const struct {
    std::string path, error;
  } cases[] = {
      {"/dev/zero", "/dev/zero: not a regular file"},
      {fifo, fifo + ": not a regular file"},
      {dir.string(), dir.string() + ": not a regular file"},
      {big, big + ": larger than 1 MiB, too large for a device file"},
      {largest, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadDeviceFile(c.path).error, c.error) << c.path;
  // Removes the FIFO, both files and the directory made above.
  std::filesystem::remove_all(dir);
}

TEST(Options, CommandLine) {
  const ParsedOptions full =
      ParseOptions({"--link", "/tmp/com1", "--devices", "d.txt", "--fast", "--log", "l"});
  ASSERT_TRUE(full.options);
  EXPECT_EQ(full.options->link, "/tmp/com1");
  EXPECT_EQ(full.options->devices, "d.txt");
  EXPECT_EQ(full.options->log, "l");
  EXPECT_TRUE(full.options->fast);

  const ParsedOptions help = ParseOptions({"--help"});
  EXPECT_FALSE(help.options);
  EXPECT_EQ(help.exitCode, 0);
  // --help is not an error: it gives no options, exit code 0 and a usage text.
  EXPECT_NE(help.message.find("--link PATH"), std::string::npos);

  // No arguments, a missing --link, an option with no value after it, and an unknown option all
  // fail with exit code 2.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--fast"}, {"--link"}, {"--link", "x", "--devices"}, {"--link", "x", "--colour"}}) {
    const ParsedOptions bad = ParseOptions(args);
    EXPECT_FALSE(bad.options);
    EXPECT_EQ(bad.exitCode, 2);
    // rfind with position 0 tests whether the message starts with "bussim: ".
    EXPECT_EQ(bad.message.rfind("bussim: ", 0), 0u) << bad.message;
  }
}

TEST(Options, FaultsOfTheLine) {
  const ParsedOptions all = ParseOptions(
      {"--link", "x", "--echo", "--swapped", "--dead-line", "--noise", "2.5", "--second-master", "700"});
  ASSERT_TRUE(all.options) << all.message;
  EXPECT_TRUE(all.options->line.echo);
  EXPECT_TRUE(all.options->line.swapped);
  EXPECT_TRUE(all.options->line.dead);
  EXPECT_EQ(all.options->line.noisePerSecond, 2.5);
  EXPECT_EQ(all.options->line.secondMaster, std::chrono::milliseconds(700));

  // A rate of 0, trailing text such as "5x", an interval below 50 and "nan" are all refused with
  // the range in the message.
  const std::pair<std::vector<std::string>, std::string> bad[] = {
      {{"--link", "x", "--noise"}, "--noise needs a rate from 0.1 to 1000 bytes a second"},
      {{"--link", "x", "--noise", "0"}, "--noise needs a rate from 0.1 to 1000 bytes a second"},
      {{"--link", "x", "--noise", "5x"}, "--noise needs a rate from 0.1 to 1000 bytes a second"},
      {{"--link", "x", "--second-master", "10"}, "--second-master needs an interval from 50 to 60000 ms"},
      {{"--link", "x", "--second-master", "nan"}, "--second-master needs an interval from 50 to 60000 ms"},
  };
  for (const auto& [args, why] : bad) {
    const ParsedOptions refused = ParseOptions(args);
    EXPECT_FALSE(refused.options);
    EXPECT_EQ(refused.message.rfind("bussim: " + why + "\n", 0), 0u) << refused.message;
  }
}

}  // namespace
}  // namespace bussim
