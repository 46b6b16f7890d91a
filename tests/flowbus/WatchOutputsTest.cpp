// The watch's outputs judged together: whichever of them did not deliver a
// reading, the end says so and the outcome is "incomplete"; readings kept in
// the spool for the next start are delivered.

#include <gmock/gmock.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "flowbus/WatchOutputs.h"
#include "tests/flowbus/BusFixture.h"
#include "tests/flowbus/MqttBroker.h"

namespace flowbus::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Runs WatchOutputs through every pairing of a CSV record and an MQTT publisher setup, feeds it
// two readings and checks that Finish reports whether all were delivered and which losses the
// error notes name. Outputs builds the parts from the Csv and Mqtt choices, and Sink keeps only
// error-priority notes, in errors. Each case first calls FreshDir and clears errors, so no CSV
// file or spool left by one case is seen by the next.
enum class Csv { kNone, kWritten, kDiskFull };
// kDropped sets a queue limit of 1, so of the two readings one is dropped; kUnsentAtStop keeps a
// limit of 100 without a spool, so both are still queued when Finish gives up.
enum class Mqtt { kNone, kSpooled, kUnsentAtStop, kDropped };

// A disk with no room: every write fails.
const records::FileCalls& FullDisk() {
  // Every write sets errno to ENOSPC and returns -1, so both readings fail and the note counts 2
  // rows; sync stays the system's.
  static const records::FileCalls calls{[](int, const char*, std::size_t) {
                                          errno = ENOSPC;
                                          return -1L;
                                        },
                                        records::SystemFileCalls().sync};
  return calls;
}

Reading ReadingAt(int second) {
  // The time is the virtual clock's start plus `second`; the data bytes are copied from kDn50.
  Reading reading{VirtualWallClock::kStart + std::chrono::seconds(second), 1, true, {}};
  std::copy(kDn50.begin(), kDn50.end(), reading.data.begin());
  return reading;
}

class WatchOutputsTest : public ::testing::Test {
 protected:
  void SetUp() override { FreshDir(); }
  void FreshDir() {
    dir = fs::temp_directory_path() / ("flowbus-outputs-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Outputs as `csv` and `mqtt` ask; the broker is one that is not there.
  std::unique_ptr<WatchOutputs> Outputs(Csv csv, Mqtt mqtt) {
    WatchOutputs::Parts parts;
    if (csv != Csv::kNone) {
      parts.csvPath = (dir / "readings.csv").string();
      // The record is opened at second 0, before any reading it is given; std::get throws if Open
      // returned anything but the record.
      auto record = CsvRecord::Open(parts.csvPath, false, false, ReadingAt(0).time, Sink(),
                                    csv == Csv::kDiskFull ? FullDisk() : records::SystemFileCalls());
      parts.csv = std::move(std::get<std::unique_ptr<CsvRecord>>(record));
    }
    if (mqtt != Mqtt::kNone) {
      mqtt::PublisherSettings settings;
      settings.broker = {"127.0.0.1", FreePort()};
      settings.topicPrefix = "site/bus1";
      settings.queueLimit = mqtt == Mqtt::kDropped ? 1 : 100;
      if (mqtt == Mqtt::kSpooled) {
        std::vector<std::string> said;
        // A falsy result means the spool was set up; the messages in `said` are not checked.
        EXPECT_FALSE(mqtt::UseSpool(settings, (dir / "spool").string(), 1 << 20, said));
      }
      parts.publisher = std::make_unique<mqtt::MqttPublisher>(settings, Sink());
    }
    return std::make_unique<WatchOutputs>(std::move(parts), "COM1", std::vector<std::uint8_t>{1}, Sink());
  }
  WatchOutputs::NoteSink Sink() {
    return [this](Priority priority, const std::string& text) {
      // Notes of any other priority are dropped, so Errors shows only what the watch reports as
      // lost.
      if (priority == Priority::kError) errors.push_back(text);
    };
  }
  std::string Errors() const {
    std::string all;
    for (const std::string& e : errors) all += e + "\n";
    return all;
  }

  fs::path dir;
  std::vector<std::string> errors;
};

TEST_F(WatchOutputsTest, EveryOutputThatLostAReadingMakesTheWatchIncomplete) {
  struct Case {
    Csv csv;
    Mqtt mqtt;
    bool delivered;
    std::vector<const char*> said;  // in the errors at the end
  };
  const char* csvLost = "2 rows could not be written to the CSV file";
  const char* unsent = "readings were not published";
  const char* dropped = "1 readings dropped while the broker was away";
  const Case cases[] = {
      {Csv::kNone, Mqtt::kNone, true, {}},
      {Csv::kWritten, Mqtt::kNone, true, {}},
      {Csv::kDiskFull, Mqtt::kNone, false, {csvLost}},
      {Csv::kNone, Mqtt::kSpooled, true, {}},
      {Csv::kNone, Mqtt::kUnsentAtStop, false, {unsent}},
      {Csv::kNone, Mqtt::kDropped, false, {dropped}},
      {Csv::kWritten, Mqtt::kSpooled, true, {}},
      {Csv::kWritten, Mqtt::kUnsentAtStop, false, {unsent}},
      {Csv::kWritten, Mqtt::kDropped, false, {dropped}},
      {Csv::kDiskFull, Mqtt::kSpooled, false, {csvLost}},
      {Csv::kDiskFull, Mqtt::kUnsentAtStop, false, {csvLost, unsent}},
      {Csv::kDiskFull, Mqtt::kDropped, false, {csvLost, dropped}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "csv " << static_cast<int>(c.csv) << ", mqtt " << static_cast<int>(c.mqtt));
    FreshDir();
    errors.clear();
    auto outputs = Outputs(c.csv, c.mqtt);
    outputs->Start();
    outputs->Take(ReadingAt(1));
    outputs->Take(ReadingAt(2));
    outputs->Polled({ReadingAt(1).time, 1, 1, true});
    // A zero wait leaves no time for the absent broker, so readings reach delivery only through
    // the spool; Finish returns true only when no output lost one.
    EXPECT_EQ(outputs->Finish(std::chrono::milliseconds(0), false), c.delivered) << Errors();
    for (const char* text : c.said) EXPECT_THAT(Errors(), HasSubstr(text));
    // An empty list means no error note at all, not just none of the named ones.
    if (c.said.empty()) {
      EXPECT_EQ(Errors(), "");
    }
  }
}

}  // namespace
}  // namespace flowbus::testing
