// Readings to a real broker: each once and in order, a broker that goes away
// and comes back loses nothing within the queue's bound, and the CSV record
// stays complete meanwhile.

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "flowbus/Output.h"
#include "flowbus/mqtt/MqttPublisher.h"
#include "records/CsvLog.h"
#include "tests/flowbus/BusFixture.h"
#include "tests/flowbus/MqttBroker.h"
#include "tests/support/Deadline.h"

namespace flowbus::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr char kPrefix[] = "site/bus1";

mqtt::PublisherSettings Settings(int port, std::size_t limit = 100) {
  mqtt::PublisherSettings settings;
  settings.broker = {"127.0.0.1", port};
  settings.topicPrefix = kPrefix;
  settings.queueLimit = limit;
  settings.firstRetry = std::chrono::milliseconds(100);
  settings.longestRetry = std::chrono::milliseconds(400);
  return settings;
}

Reading ReadingAt(int second, std::uint8_t address) {
  Reading reading{VirtualWallClock::kStart + std::chrono::seconds(second), address, true, {}};
  std::copy(kExample.begin(), kExample.end(), reading.data.begin());
  return reading;
}

using Message = std::pair<std::string, std::string>;

Message Published(const Reading& reading) {
  return {std::string(kPrefix) + "/" + std::to_string(reading.address), JsonLine(reading, false)};
}

// The readings among `messages`, each once, in the order they first arrived.
std::vector<Message> FirstArrivals(const std::vector<Message>& messages) {
  std::vector<Message> readings;
  for (const Message& m : messages)
    if (m.first != std::string(kPrefix) + "/status" &&
        std::find(readings.begin(), readings.end(), m) == readings.end())
      readings.push_back(m);
  return readings;
}

std::vector<std::string> Statuses(const std::vector<Message>& messages) {
  std::vector<std::string> statuses;
  for (const Message& m : messages)
    if (m.first == std::string(kPrefix) + "/status") statuses.push_back(m.second);
  return statuses;
}

class Notes {
 public:
  std::function<void(const std::string&)> Sink() {
    return [this](const std::string& note) {
      std::lock_guard lock(mutex_);
      notes_.push_back(note);
    };
  }
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notes_;
};

TEST(MqttTest, EveryReadingArrivesOnceInOrderBetweenOnlineAndOffline) {
  Broker broker;
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  Notes notes;
  mqtt::MqttPublisher publisher(Settings(broker.Port()), notes.Sink());
  publisher.Start();
  std::vector<Message> expected;
  for (int i = 0; i < 6; ++i) {
    const Reading reading = ReadingAt(i, static_cast<std::uint8_t>(1 + i % 2));
    publisher.Take(reading);
    expected.push_back(Published(reading));
  }
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(20)), 0u);
  ASSERT_TRUE(WaitFor([&] { return Statuses(subscriber.Messages()).size() == 2; }));
  const auto messages = subscriber.Messages();
  EXPECT_THAT(Statuses(messages), ElementsAre("online", "offline"));
  std::vector<Message> readings;
  for (const Message& m : messages)
    if (m.first != std::string(kPrefix) + "/status") readings.push_back(m);
  EXPECT_THAT(readings, ElementsAreArray(expected));  // exactly once each
  EXPECT_EQ(publisher.Dropped(), 0u);
}

TEST(MqttTest, ABrokerThatIsDownAtFirstGetsTheNewestReadingsWithinTheBound) {
  Broker broker;
  broker.Start();
  std::unique_ptr<Subscriber> subscriber = std::make_unique<Subscriber>(broker.Port(), kPrefix);
  broker.Stop();  // the subscriber's session stays with the broker

  Notes notes;
  const std::string unreachable = "MQTT: cannot reach 127.0.0.1:" + std::to_string(broker.Port()) +
                                  " (connection failed); readings wait, trying again";
  const auto saidUnreachable = [&] { return std::ranges::count(notes.All(), unreachable); };
  mqtt::MqttPublisher publisher(Settings(broker.Port(), 3), notes.Sink());
  publisher.Start();
  ASSERT_TRUE(WaitFor([&] { return saidUnreachable() > 0; }));
  std::vector<Message> expected;
  for (int i = 0; i < 5; ++i) {
    const Reading reading = ReadingAt(i, 7);
    publisher.Take(reading);
    if (i >= 2) expected.push_back(Published(reading));
  }
  EXPECT_EQ(publisher.Dropped(), 2u);
  // A few more tries, said no more, though the note about the drop came in between.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  broker.Start();
  ASSERT_TRUE(WaitFor([&] { return publisher.Acknowledged() == 3; }));
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(10)), 0u);
  ASSERT_TRUE(WaitFor([&] { return FirstArrivals(subscriber->Messages()).size() >= 3; }));
  EXPECT_THAT(FirstArrivals(subscriber->Messages()), ElementsAreArray(expected));
  EXPECT_EQ(saidUnreachable(), 1);  // once for the outage
  EXPECT_THAT(notes.All(), Contains("MQTT: connected to 127.0.0.1:" + std::to_string(broker.Port())));
}

// A broker host that drops packets keeps a connect in progress for about two
// minutes; stopping (Ctrl+C during a watch) must not wait for it.
TEST(MqttTest, AStopDoesNotWaitForAConnectThatGetsNoAnswer) {
  SilentListener host;
  Notes notes;
  mqtt::MqttPublisher publisher(Settings(host.Port()), notes.Sink());
  publisher.Start();
  publisher.Take(ReadingAt(0, 1));
  ASSERT_TRUE(WaitFor([&] { return host.ConnectsInProgress() == 1; }));
  std::size_t left = 0;
  {
    test_support::Deadline deadline("the stop during a connect", std::chrono::seconds(30));
    left = publisher.Stop(std::chrono::milliseconds(0));
  }
  EXPECT_EQ(left, 1u);
}

TEST(MqttTest, ABrokerWithUsersTakesTheRightCredentialsOnly) {
  Broker broker("meters", "s3cret");
  broker.Start();
  std::vector<std::string> notes;
  std::mutex mutex;
  const auto note = [&](const std::string& text) {
    std::lock_guard lock(mutex);
    notes.push_back(text);
  };
  mqtt::PublisherSettings wrong = Settings(broker.Port());
  wrong.credentials = mqtt::Credentials{"meters", "guess"};
  mqtt::MqttPublisher refused(wrong, note);
  refused.Start();
  refused.Take(ReadingAt(0, 1));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("refused the connection") != std::string::npos;
    });
  }));
  EXPECT_EQ(refused.Stop(std::chrono::milliseconds(0)), 1u);

  mqtt::PublisherSettings right = Settings(broker.Port());
  right.credentials = mqtt::Credentials{"meters", "s3cret"};
  mqtt::MqttPublisher accepted(right, note);
  accepted.Start();
  accepted.Take(ReadingAt(0, 1));
  ASSERT_TRUE(WaitFor([&] { return accepted.Acknowledged() == 1; }));
  EXPECT_EQ(accepted.Stop(std::chrono::seconds(5)), 0u);
}

// The watch's waits stop the broker after the second poll and start it
// again after the fifth.
class RestartingClock : public VirtualWallClock {
 public:
  RestartingClock(busproto::VirtualClock& clock, Broker& broker) : VirtualWallClock(clock), broker_(broker) {}
  bool WaitUntil(WallTime until) override {
    ++waits_;
    if (waits_ == 2) broker_.Stop();
    if (waits_ == 5) broker_.Start();
    return VirtualWallClock::WaitUntil(until);
  }

 private:
  Broker& broker_;
  int waits_ = 0;
};

class CsvSink : public ReadingSink {
 public:
  explicit CsvSink(records::CsvLog& log) : log_(log) {}
  void Take(const Reading& reading) override { EXPECT_FALSE(log_.Append(reading)); }

 private:
  records::CsvLog& log_;
};

class MqttWatchTest : public BusTest {};

TEST_F(MqttWatchTest, ABrokerRestartDuringAWatchLosesNoReadingAndTheCsvStaysComplete) {
  Broker broker;
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  RestartingClock restarting(sleeper.Clock(), broker);
  Context withRestarts = ContextOn(bus, &restarting);

  const std::string csvPath =
      (std::filesystem::temp_directory_path() / ("flowbus-mqtt-" + std::to_string(::getpid()) + ".csv"))
          .string();
  std::filesystem::remove(csvPath);
  auto opened = records::CsvLog::Open(csvPath, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<records::CsvLog>>(opened));
  auto& log = *std::get<std::unique_ptr<records::CsvLog>>(opened);
  CsvSink csv(log);

  class Recorder : public ReadingSink {
   public:
    void Take(const Reading& reading) override { readings.push_back(reading); }
    std::vector<Reading> readings;
  } recorder;

  AddMeter(1);
  AddMeter(2, kDeposits);
  Notes notes;
  mqtt::MqttPublisher publisher(Settings(broker.Port()), notes.Sink());
  publisher.Start();
  EXPECT_EQ(
      RunWatch(withRestarts,
               {{1, 2}, std::chrono::minutes(10), Format::kCsv, false, 8, {&recorder, &csv, &publisher}}),
      kExitOk);
  ASSERT_EQ(recorder.readings.size(), 16u);
  ASSERT_TRUE(WaitFor([&] { return publisher.Acknowledged() >= 16; }, std::chrono::seconds(60)));
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(10)), 0u);
  EXPECT_EQ(publisher.Dropped(), 0u);

  std::vector<Message> expected;
  std::string expectedCsv = CsvHeader(false) + "\n";
  for (const Reading& reading : recorder.readings) {
    expected.push_back(Published(reading));
    expectedCsv += CsvRow(reading, false) + "\n";
  }
  ASSERT_TRUE(WaitFor([&] { return FirstArrivals(subscriber.Messages()).size() >= 16; }));
  EXPECT_THAT(FirstArrivals(subscriber.Messages()), ElementsAreArray(expected));
  std::ifstream in(csvPath);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expectedCsv);
  std::filesystem::remove(csvPath);
}

}  // namespace
}  // namespace flowbus::testing
