// The health report of `watch`: what it says after polls, and the status
// file that readers never see half written.

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "busproto/Outcome.h"
#include "flowbus/Health.h"
#include "flowbus/os/SpoolFile.h"
#include "tests/flowbus/BusFixture.h"

namespace flowbus::testing {
namespace {

namespace fs = std::filesystem;

Reading At(int second, std::uint8_t address, bool answered) {
  Reading reading{VirtualWallClock::kStart + std::chrono::seconds(second), address, answered, {}};
  std::copy(kDn50.begin(), kDn50.end(), reading.data.begin());
  return reading;
}

TEST(HealthTest, CountsEachMetersReadingsAndMissesAndTheLastCompletePoll) {
  Health health("/dev/ttyUSB0", {3, 1});
  auto before = nlohmann::json::parse(health.Json({}));
  EXPECT_EQ(before["port"], "/dev/ttyUSB0");
  EXPECT_TRUE(before["last_poll"].is_null());
  EXPECT_TRUE(before["port_open"].is_null());
  EXPECT_TRUE(before["clock_synchronised"].is_null());
  EXPECT_EQ(before["meters"].size(), 2u);

  const auto t0 = VirtualWallClock::kStart;
  health.Take(At(0, 1, true));
  health.Take(At(0, 3, true));
  health.Polled({t0, 2, 2, true});
  health.Take(At(60, 1, true));
  health.Take(At(30, 3, false));  // the reason not known: the meter did not answer
  Reading garbled = At(60, 3, false);
  garbled.reason = busproto::Outcome::kBadCrc;
  health.Take(garbled);
  health.Polled({t0 + std::chrono::minutes(1), 2, 1, true});
  EXPECT_EQ(nlohmann::json::parse(health.Json({}))["meters"][1]["misses"], 2);
  EXPECT_EQ(nlohmann::json::parse(health.Json({}))["clock_synchronised"], true);
  health.Polled({t0 + std::chrono::minutes(2), 2, 0, false, false});  // the adapter was unplugged
  auto after = nlohmann::json::parse(
      health.Json({.csvPath = "r.csv", .csvUnwritten = 2, .mqtt = true, .mqttQueued = 5, .mqttDropped = 1}));
  EXPECT_EQ(after["version"], FLOWBUS_VERSION);
  EXPECT_EQ(after["port_open"], false);
  EXPECT_EQ(after["clock_synchronised"], false);
  EXPECT_EQ(after["last_poll"], IsoUtc(t0 + std::chrono::minutes(2)));
  EXPECT_EQ(after["last_complete_poll"], IsoUtc(t0));
  EXPECT_EQ(after["meters"][0],
            nlohmann::json::parse(R"({"address":1,"readings":2,"misses":0,"last_reason":null})"));
  EXPECT_EQ(after["meters"][1]["misses"], 2);
  EXPECT_EQ(after["meters"][1]["last_reason"],
            std::string(busproto::OutcomeCode(busproto::Outcome::kBadCrc)));
  EXPECT_EQ(after["csv"], nlohmann::json::parse(R"({"path":"r.csv","unwritten":2})"));
  EXPECT_EQ(after["mqtt"], nlohmann::json::parse(R"({"queued":5,"spooled":0,"dropped":1})"));
  EXPECT_TRUE(nlohmann::json::parse(health.Json({}))["mqtt"].is_null());
  health.Polled({t0 + std::chrono::minutes(3), 2, 2, true, std::nullopt});  // the system would not say
  EXPECT_TRUE(nlohmann::json::parse(health.Json({}))["clock_synchronised"].is_null());
}

// A status file is replaced whole, so a reader that opened it before the next
// report reads the last one whole; a link planted where it goes is replaced,
// not written through.
TEST(HealthTest, TheStatusFileIsReplacedWholeAndNoLinkIsFollowed) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("flowbus-status-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "status.json";
  const fs::path target = dir / "elsewhere";
  std::ofstream(target) << "keep\n";
  fs::create_symlink(target, file);
  EXPECT_FALSE(os::WriteWhole(file.string(), "{\"a\":1}\n"));
  std::ifstream opened(file);  // a reader in the middle of its read
  EXPECT_FALSE(os::WriteWhole(file.string(), "{\"a\":2}\n"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(opened), {}), "{\"a\":1}\n");
  const auto text = [](const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(text(file), "{\"a\":2}\n");
  EXPECT_EQ(text(target), "keep\n");
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);  // no temporary left
  EXPECT_TRUE(os::WriteWhole((dir / "missing" / "status.json").string(), "{}"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace flowbus::testing
