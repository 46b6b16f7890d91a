// Readings to a real broker: each once and in order, a broker that goes away
// and comes back loses nothing within the queue's bound, and the CSV record
// stays complete meanwhile.

#include <gmock/gmock.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>

#include "flowbus/Output.h"
#include "flowbus/mqtt/Backoff.h"
#include "flowbus/mqtt/Discovery.h"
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
using ::testing::HasSubstr;

// Topic prefix shared by every publisher here. A reading goes to prefix/address, and status and
// health go to prefix/status and prefix/health, as the helpers and asserts below build them.
constexpr char kPrefix[] = "site/bus1";

// Publisher settings for a broker on the loopback at `port`; `limit` bounds the queue, and the
// down-at-first test passes 3 to force drops. The retry waits start at 100 ms and are capped at
// 400 ms, so reconnects fit well inside the WaitFor limits.
mqtt::PublisherSettings Settings(int port, std::size_t limit = 100) {
  mqtt::PublisherSettings settings;
  settings.broker = {"127.0.0.1", port};
  settings.topicPrefix = kPrefix;
  settings.queueLimit = limit;
  settings.firstRetry = std::chrono::milliseconds(100);
  settings.longestRetry = std::chrono::milliseconds(400);
  return settings;
}

// A reading stamped `second` seconds after the virtual clock's start, for meter `address`, with
// data copied from kDn50, so readings differ only in time and address. kDn50 must fit in
// reading.data.
Reading ReadingAt(int second, std::uint8_t address) {
  Reading reading{VirtualWallClock::kStart + std::chrono::seconds(second), address, true, {}};
  std::copy(kDn50.begin(), kDn50.end(), reading.data.begin());
  return reading;
}

using Message = std::pair<std::string, std::string>;

// What a subscriber should see for `reading`: the topic is prefix/address (address 7 gives
// site/bus1/7) and the body is JSON from JsonLine with false; asserts compare these pairs with
// what arrives.
Message Published(const Reading& reading) {
  return {std::string(kPrefix) + "/" + std::to_string(reading.address), JsonLine(reading, false)};
}

// The readings among `messages`, each once, in the order they first arrived.
std::vector<Message> FirstArrivals(const std::vector<Message>& messages) {
  std::vector<Message> readings;
  // Status messages are skipped, and a pair already kept is not kept again. A reading that arrives
  // twice across a reconnect therefore counts once and keeps the place of its first arrival.
  for (const Message& m : messages)
    if (m.first != std::string(kPrefix) + "/status" &&
        std::find(readings.begin(), readings.end(), m) == readings.end())
      readings.push_back(m);
  return readings;
}

// Payloads on prefix/status in arrival order; the tests expect "online" after a connect and
// "offline" after a stop.
std::vector<std::string> Statuses(const std::vector<Message>& messages) {
  std::vector<std::string> statuses;
  for (const Message& m : messages)
    if (m.first == std::string(kPrefix) + "/status") statuses.push_back(m.second);
  return statuses;
}

// Collects the publisher's notes. All three members lock mutex_, so the sink can run on another
// thread while the test reads.
class Notes {
 public:
  // The callable holds `this`, so a Notes must outlive each publisher given its sink. Every test
  // declares it before the publisher, so it is destroyed after it.
  mqtt::MqttPublisher::NoteSink Sink() {
    return [this](Priority priority, const std::string& note) {
      std::lock_guard lock(mutex_);
      notes_.push_back(note);
      // notes_ keeps every copy, so counting a text in All() tells how often it was said;
      // priorities_ keeps only the latest priority per text.
      priorities_[note] = priority;
    };
  }
  // nullopt when the text was never said, so a test can tell "not said" from "said with another
  // priority".
  std::optional<Priority> PriorityOf(const std::string& note) {
    std::lock_guard lock(mutex_);
    const auto it = priorities_.find(note);
    return it == priorities_.end() ? std::nullopt : std::optional(it->second);
  }
  // Returns a copy made under the lock, so the caller can scan it while the sink keeps adding.
  std::vector<std::string> All() {
    std::lock_guard lock(mutex_);
    return notes_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> notes_;
  std::map<std::string, Priority> priorities_;
};

// Six readings alternate between meters 1 and 2 on a live broker. Afterwards the subscriber must
// hold "online", the six readings in order with none repeated, then "offline".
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
  // Nothing should be left undelivered; the later tests read Stop's result as the count of
  // readings it left behind.
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(20)), 0u);
  // Wait for both statuses: "offline" can reach the subscriber after Stop returns, so reading
  // Messages at once could miss it.
  ASSERT_TRUE(WaitFor([&] { return Statuses(subscriber.Messages()).size() == 2; }));
  const auto messages = subscriber.Messages();
  EXPECT_THAT(Statuses(messages), ElementsAre("online", "offline"));
  std::vector<Message> readings;
  // Unlike FirstArrivals, this keeps duplicates, so ElementsAreArray also fails on a reading
  // delivered twice.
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
  // The exact text expected during the outage. Counting exact matches later checks that it is said
  // once for the whole outage, not once per retry.
  const std::string unreachable = "MQTT: cannot reach 127.0.0.1:" + std::to_string(broker.Port()) +
                                  " (connection failed); readings wait, trying again";
  const auto saidUnreachable = [&] { return std::ranges::count(notes.All(), unreachable); };
  // Queue limit 3. Of the five readings taken while the broker is down, i = 0 and 1 are dropped,
  // and i = 2, 3, 4 are expected: the newest that fit the bound.
  mqtt::MqttPublisher publisher(Settings(broker.Port(), 3), notes.Sink());
  publisher.Start();
  // The readings are taken only after a failed try has been reported, so they go into a queue for
  // a broker known to be down.
  ASSERT_TRUE(WaitFor([&] { return saidUnreachable() > 0; }));
  std::vector<Message> expected;
  for (int i = 0; i < 5; ++i) {
    const Reading reading = ReadingAt(i, 7);
    publisher.Take(reading);
    if (i >= 2) expected.push_back(Published(reading));
  }
  // 5 taken minus 3 kept gives 2 dropped.
  EXPECT_EQ(publisher.Dropped(), 2u);
  // A few more tries, said no more, though the note about the drop came in between.
  const std::uint64_t tries = publisher.ConnectAttempts();
  // At least three more attempts must pass without a second unreachable note; the 400 ms cap on
  // waits keeps this short.
  ASSERT_TRUE(WaitFor([&] { return publisher.ConnectAttempts() >= tries + 3; }));
  // The broker comes back on the same port. The retrying publisher then connects, and the
  // subscriber's kept session receives what it missed.
  broker.Start();
  // Exactly 3 acknowledged confirms that the two dropped readings were never sent.
  ASSERT_TRUE(WaitFor([&] { return publisher.Acknowledged() == 3; }));
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(10)), 0u);
  // FirstArrivals, because a reading may arrive twice across the reconnect.
  ASSERT_TRUE(WaitFor([&] { return FirstArrivals(subscriber->Messages()).size() >= 3; }));
  EXPECT_THAT(FirstArrivals(subscriber->Messages()), ElementsAreArray(expected));
  EXPECT_EQ(saidUnreachable(), 1);  // once for the outage
  // The outage is a warning; the connect that ends it is only information.
  EXPECT_EQ(notes.PriorityOf(unreachable), Priority::kWarning);
  EXPECT_EQ(notes.PriorityOf("MQTT: connected to 127.0.0.1:" + std::to_string(broker.Port())),
            Priority::kInfo);
}

// A broker host that drops packets keeps a connect in progress for about two
// minutes; stopping (Ctrl+C during a watch) must not wait for it.
TEST(MqttTest, AStopDoesNotWaitForAConnectThatGetsNoAnswer) {
  // Accepts no answer to the connect, so the connect stays in progress.
  SilentListener host;
  Notes notes;
  mqtt::MqttPublisher publisher(Settings(host.Port()), notes.Sink());
  publisher.Start();
  publisher.Take(ReadingAt(0, 1));
  // Stop is called only once a connect is under way, so the test covers a stop during a connect
  // rather than before one.
  ASSERT_TRUE(WaitFor([&] { return host.ConnectsInProgress() == 1; }));
  std::size_t left = 0;
  {
    // The Deadline's scope spans only the Stop call, with a 30 s limit far below the two-minute
    // connect it must not wait for.
    test_support::Deadline deadline("the stop during a connect", std::chrono::seconds(30));
    left = publisher.Stop(std::chrono::milliseconds(0));
  }
  // The one reading never left, so Stop(0) reports 1 left.
  EXPECT_EQ(left, 1u);
}

TEST(MqttTest, ABrokerWithUsersTakesTheRightCredentialsOnly) {
  Broker broker("meters", "s3cret");
  broker.Start();
  // A plain vector under a local mutex, shared by both publishers' sinks, so the refused
  // publisher's notes remain when the accepted one runs.
  std::vector<std::string> notes;
  std::mutex mutex;
  const auto note = [&](Priority, const std::string& text) {
    std::lock_guard lock(mutex);
    notes.push_back(text);
  };
  mqtt::PublisherSettings wrong = Settings(broker.Port());
  wrong.credentials = mqtt::Credentials{"meters", "guess"};
  // Right user, wrong password: the test waits for a "refused the connection" note, and the
  // reading stays queued.
  mqtt::MqttPublisher refused(wrong, note);
  refused.Start();
  refused.Take(ReadingAt(0, 1));
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mutex);
    return std::any_of(notes.begin(), notes.end(), [](const std::string& n) {
      return n.find("refused the connection") != std::string::npos;
    });
  }));
  // Stop(0) returns 1: the reading never left the refused publisher.
  EXPECT_EQ(refused.Stop(std::chrono::milliseconds(0)), 1u);

  mqtt::PublisherSettings right = Settings(broker.Port());
  right.credentials = mqtt::Credentials{"meters", "s3cret"};
  // The same user with the password the broker was given; its one reading must be acknowledged.
  mqtt::MqttPublisher accepted(right, note);
  accepted.Start();
  accepted.Take(ReadingAt(0, 1));
  ASSERT_TRUE(WaitFor([&] { return accepted.Acknowledged() == 1; }));
  EXPECT_EQ(accepted.Stop(std::chrono::seconds(5)), 0u);
}

// Readings published through `publisher` arrive once each, in order, and are acknowledged.
void ExpectDelivered(mqtt::MqttPublisher& publisher, Subscriber& subscriber, int readings) {
  std::vector<Message> expected;
  // Addresses cycle 1, 2, 3, so order is checked across topics and not only within one. The caller
  // must have started `publisher` and subscribed `subscriber` first; the publisher is stopped on
  // return.
  for (int i = 0; i < readings; ++i) {
    const Reading reading = ReadingAt(i, static_cast<std::uint8_t>(1 + i % 3));
    publisher.Take(reading);
    expected.push_back(Published(reading));
  }
  // Waiting for every acknowledgment first lets Stop be expected to leave 0.
  ASSERT_TRUE(WaitFor([&] { return publisher.Acknowledged() == static_cast<std::uint64_t>(readings); }));
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(10)), 0u);
  ASSERT_TRUE(WaitFor([&] { return FirstArrivals(subscriber.Messages()).size() >= expected.size(); }));
  EXPECT_THAT(FirstArrivals(subscriber.Messages()), ElementsAreArray(expected));
}

// True when any note contains `part`. This matches notes whose full text carries varying parts
// such as a port.
bool Said(Notes& notes, const std::string& part) {
  const auto all = notes.All();
  return std::any_of(all.begin(), all.end(),
                     [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

// A broker name whose first address drops packets: the next address is tried
// once the first has had its time.
TEST(MqttTest, EachAddressOfTheBrokerIsTriedInTurn) {
  Broker broker;
  broker.Start();
  SilentListener blackhole("127.0.0.2", broker.Port());
  Subscriber subscriber(broker.Port(), kPrefix);
  Notes notes;
  mqtt::PublisherSettings settings = Settings(broker.Port());
  settings.broker.host = "broker.test";
  settings.connectTimeout = std::chrono::milliseconds(500);
  settings.resolve = [](const std::string& host) {
    EXPECT_EQ(host, "broker.test");
    return os::Addresses{{"127.0.0.2", "127.0.0.1"}, ""};
  };
  mqtt::MqttPublisher publisher(settings, notes.Sink());
  publisher.Start();
  ExpectDelivered(publisher, subscriber, 3);
  // The connect note names the host as configured, not the address that answered.
  EXPECT_THAT(notes.All(), Contains("MQTT: connected to broker.test:" + std::to_string(broker.Port())));
}

TEST(MqttTest, AnIpv6BrokerInBrackets) {
  Broker broker;
  // Adds a listener on ::1 at the broker's port.
  broker.Configure("listener " + std::to_string(broker.Port()) + " ::1\n");
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  // Brackets keep the port's colon from being read as part of the address. ParseBrokerUrl returns
  // a variant that holds mqtt::Broker on success.
  auto url = mqtt::ParseBrokerUrl("mqtt://[::1]:" + std::to_string(broker.Port()));
  ASSERT_TRUE(std::holds_alternative<mqtt::Broker>(url));
  mqtt::PublisherSettings settings = Settings(broker.Port());
  settings.broker = std::get<mqtt::Broker>(url);
  Notes notes;
  mqtt::MqttPublisher publisher(settings, notes.Sink());
  publisher.Start();
  ExpectDelivered(publisher, subscriber, 2);
  // The note prints the IPv6 host in brackets again.
  EXPECT_THAT(notes.All(), Contains("MQTT: connected to [::1]:" + std::to_string(broker.Port())));
}

// A prefix the client cannot use makes the will fail: said, instead of a
// connection that never publishes anything.
TEST(MqttTest, AWillTheClientRefusesIsSaidAndNothingIsSent) {
  Broker broker;
  broker.Start();
  Notes notes;
  mqtt::PublisherSettings settings = Settings(broker.Port());
  // Byte 0xff alone is not valid UTF-8, so topics under this prefix, the last will first among
  // them, are unusable.
  settings.topicPrefix = "site/\xff";
  mqtt::MqttPublisher publisher(settings, notes.Sink());
  publisher.Start();
  publisher.Take(ReadingAt(0, 1));
  // Only the start of the note is matched; what follows "site/" is the prefix with its bad byte.
  // The streamed size shows how many notes came if the wait fails.
  ASSERT_TRUE(WaitFor([&] { return Said(notes, "did not take the last will on site/"); }))
      << notes.All().size();
  // The reading was never sent, so Stop(0) reports 1 left.
  EXPECT_EQ(publisher.Stop(std::chrono::milliseconds(0)), 1u);
  // No "connected" note at all: the will fails before any connection is announced.
  EXPECT_FALSE(Said(notes, "connected"));
}

TEST(MqttTest, OnlyALostConnectionKeepsAFailedPublishForTheNext) {
  // IsConnectionFailure is true for codes about the connection itself: none, lost, a system error,
  // TLS and keepalive. It is false for codes about the request or the broker's limits: bad
  // argument, bad UTF-8, payload or packet size, and unsupported QoS or retain.
  for (const int rc :
       {MOSQ_ERR_NO_CONN, MOSQ_ERR_CONN_LOST, MOSQ_ERR_ERRNO, MOSQ_ERR_TLS, MOSQ_ERR_KEEPALIVE})
    EXPECT_TRUE(mqtt::IsConnectionFailure(rc)) << rc;
  for (const int rc : {MOSQ_ERR_INVAL, MOSQ_ERR_MALFORMED_UTF8, MOSQ_ERR_PAYLOAD_SIZE,
                       MOSQ_ERR_OVERSIZE_PACKET, MOSQ_ERR_QOS_NOT_SUPPORTED, MOSQ_ERR_RETAIN_NOT_SUPPORTED})
    EXPECT_FALSE(mqtt::IsConnectionFailure(rc)) << rc;
}

// The wait after each failed try doubles up to the longest; only a connection
// that held starts it afresh.
TEST(BackoffTest, OnlyAConnectionThatHeldStartsTheWaitsAfresh) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // `lasted` holds how long each connection held before failing; `waits` holds the wait
  // Backoff::After must return for each.
  struct Case {
    std::vector<seconds> lasted;
    std::vector<milliseconds> waits;
  };
  // First wait 1000 ms, cap 8000 ms, one minute as the hold that resets. Case one doubles 1000,
  // 2000, 4000, 8000 and stays at 8000. In case two no hold reaches 60 s (59 s is short), so it
  // keeps doubling. In case three the 60 s hold resets the wait to 1000, then 2000.
  const Case cases[] = {
      {{seconds(0), seconds(0), seconds(0), seconds(0), seconds(0)},
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000), milliseconds(8000)}},
      // Accepted and dropped at once, again and again: still longer waits.
      {{seconds(0), seconds(1), seconds(1), seconds(59)},
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000)}},
      {{seconds(0), seconds(0), seconds(60), seconds(0)},
       {milliseconds(1000), milliseconds(2000), milliseconds(1000), milliseconds(2000)}},
  };
  for (const Case& c : cases) {
    // A fresh Backoff per case, so one case's waits do not carry into the next.
    mqtt::Backoff backoff(milliseconds(1000), milliseconds(8000), std::chrono::minutes(1));
    std::vector<milliseconds> waits;
    // Each call gets how long the connection that just ended lasted and returns the wait before
    // the next try.
    for (const seconds lasted : c.lasted) waits.push_back(backoff.After(lasted));
    EXPECT_EQ(waits, c.waits);
  }
}

// Readings queued while the broker is away are in the spool; a publisher
// started again on it sends them first, in order, and each leaves the spool
// only once the broker has it. The byte bound drops the oldest, counted.
TEST(MqttSpoolTest, ReadingsInTheSpoolOutliveThePublisher) {
  Broker broker;
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  // Stopped after the subscriber has subscribed, so the broker keeps its session and readings sent
  // later still reach it.
  broker.Stop();
  // The process id in the name keeps concurrent runs apart; anything left at the path is removed
  // first so the spool starts empty.
  const std::string dir = ::testing::TempDir() + "flowbus-mqtt-spool-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  // std::get throws if Open returned an error instead of Opened, which fails the test.
  const auto open = [&] { return std::get<mqtt::Spool::Opened>(mqtt::Spool::Open(dir)); };
  std::vector<Message> expected;
  {
    mqtt::Spool::Opened spool = open();
    mqtt::PublisherSettings settings = Settings(broker.Port());
    settings.spool = spool.spool;
    // The byte bound is four entries of the size of a meter-1 reading, so the six readings taken
    // here leave the oldest two out.
    settings.spoolLimit =
        4 * mqtt::Spool::Size({1, Published(ReadingAt(0, 1)).first, Published(ReadingAt(0, 1)).second});
    Notes notes;
    mqtt::MqttPublisher first(settings, notes.Sink());
    first.Start();
    for (int i = 0; i < 6; ++i) {
      const Reading reading = ReadingAt(i, 1);
      first.Take(reading);
      if (i >= 2) expected.push_back(Published(reading));
    }
    // 6 taken, 4 fit: 2 dropped and counted.
    EXPECT_EQ(first.Dropped(), 2u);
    // With the broker down, Stop(0) leaves all 4, and Spooled reports them written to the spool.
    EXPECT_EQ(first.Stop(std::chrono::milliseconds(0)), 4u);
    EXPECT_EQ(first.Spooled(), 4u);
  }
  broker.Start();
  {
    // Reopening the same directory finds the four entries in `pending`. Passing them as
    // settings.spooled makes the second publisher send them ahead of new readings.
    mqtt::Spool::Opened spool = open();
    ASSERT_EQ(spool.pending.size(), 4u);
    mqtt::PublisherSettings settings = Settings(broker.Port());
    settings.spool = spool.spool;
    settings.spooled = spool.pending;
    Notes notes;
    mqtt::MqttPublisher second(settings, notes.Sink());
    second.Start();
    // A later reading for meter 2 must arrive after the four spooled ones: 4 + 1 = 5 acknowledged.
    const Reading later = ReadingAt(10, 2);
    second.Take(later);
    expected.push_back(Published(later));
    ASSERT_TRUE(WaitFor([&] { return second.Acknowledged() == 5; }));
    EXPECT_EQ(second.Stop(std::chrono::seconds(10)), 0u);
  }
  ASSERT_TRUE(WaitFor([&] { return FirstArrivals(subscriber.Messages()).size() >= expected.size(); }));
  EXPECT_THAT(FirstArrivals(subscriber.Messages()), ElementsAreArray(expected));
  // Acknowledged entries leave the spool, so a fresh Open finds none pending.
  EXPECT_TRUE(open().pending.empty());
  std::filesystem::remove_all(dir);
}

// Readings handed to a broker that then stops answering and dies are in
// flight, not delivered: they stay in the spool, and a publisher started again
// on it delivers them once the broker is back.
TEST(MqttSpoolTest, ReadingsInFlightWhenTheBrokerDiesStayInTheSpool) {
  Broker broker;
  broker.Start();
  const std::string dir = ::testing::TempDir() + "flowbus-mqtt-inflight-" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  const auto open = [&] { return std::get<mqtt::Spool::Opened>(mqtt::Spool::Open(dir)); };
  std::vector<Message> inFlight;
  {
    mqtt::Spool::Opened spool = open();
    mqtt::PublisherSettings settings = Settings(broker.Port());
    settings.spool = spool.spool;
    Notes notes;
    mqtt::MqttPublisher first(settings, notes.Sink());
    first.Start();
    first.Take(ReadingAt(0, 1));
    // One acknowledged reading first proves the connection is up before the broker is frozen.
    ASSERT_TRUE(WaitFor([&] { return first.Acknowledged() == 1; }));
    // While the broker is frozen, the next three readings are sent but get no acknowledgment, and
    // InFlight counts them.
    broker.Freeze();
    for (int i = 1; i <= 3; ++i) {
      first.Take(ReadingAt(i, 2));
      inFlight.push_back(Published(ReadingAt(i, 2)));
    }
    // Stop only once all three are in flight, so the test covers readings sent but unacknowledged,
    // not merely queued.
    ASSERT_TRUE(WaitFor([&] { return first.InFlight() == 3; }));
    // In-flight readings count as left and stay spooled: 3 and 3.
    EXPECT_EQ(first.Stop(std::chrono::milliseconds(0)), 3u);
    EXPECT_EQ(first.Spooled(), 3u);
  }
  // Kill ends the frozen broker. The subscriber is made only after the restart, so these readings
  // can reach it only if they are sent again from the spool.
  broker.Kill();
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  {
    mqtt::Spool::Opened spool = open();
    ASSERT_EQ(spool.pending.size(), 3u);
    mqtt::PublisherSettings settings = Settings(broker.Port());
    settings.spool = spool.spool;
    settings.spooled = spool.pending;
    Notes notes;
    mqtt::MqttPublisher second(settings, notes.Sink());
    second.Start();
    ASSERT_TRUE(WaitFor([&] { return second.Acknowledged() == 3; }));
    EXPECT_EQ(second.Stop(std::chrono::seconds(10)), 0u);
  }
  // Filters to meter 2's topic, where the three in-flight readings must arrive in order.
  const auto meter2 = [&] {
    std::vector<Message> readings;
    for (const Message& m : FirstArrivals(subscriber.Messages()))
      if (m.first == std::string(kPrefix) + "/2") readings.push_back(m);
    return readings;
  };
  ASSERT_TRUE(WaitFor([&] { return meter2().size() >= 3; }));
  EXPECT_THAT(meter2(), ElementsAreArray(inFlight));
  // All three were acknowledged, so the spool is empty again.
  EXPECT_TRUE(open().pending.empty());
  std::filesystem::remove_all(dir);
}

// The latest health report is kept by the broker for whoever subscribes later.
TEST(MqttTest, TheLatestHealthReportIsRetained) {
  Broker broker;
  broker.Start();
  Notes notes;
  mqtt::MqttPublisher publisher(Settings(broker.Port()), notes.Sink());
  publisher.Start();
  publisher.PublishHealth(R"({"n":1})");
  publisher.PublishHealth(R"({"n":2})");  // replaces the first if it has not left yet
  // One acknowledged reading before Stop, so the health reports given before it have had a
  // connection to go out on.
  publisher.Take(ReadingAt(0, 1));
  ASSERT_TRUE(WaitFor([&] { return publisher.Acknowledged() == 1; }));
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(5)), 0u);
  // A subscriber made only after the publisher stopped can see health only if the broker retained
  // it, and it must see the later report, n 2.
  Subscriber later(broker.Port(), kPrefix);
  ASSERT_TRUE(WaitFor([&] {
    const auto m = later.Messages();
    return std::find(m.begin(), m.end(), Message(std::string(kPrefix) + "/health", R"({"n":2})")) != m.end();
  }));
}

// A subscriber to the discovery prefix gets a config per meter and sensor at
// each connection; a meter dropped from the list has its configs cleared, and
// so do the configs an earlier version left under the node id it used.
TEST(MqttDiscoveryTest, ConfigsForEachMeterAndSensorAndClearedWhenAMeterLeaves) {
  Broker broker;
  broker.Start();
  // A config under the node id without the suffix, which the clearing note calls an id of earlier
  // versions; running discovery must clear it.
  const std::string earlier = "homeassistant/sensor/flowbus_site_bus1/2_flow/config";
  // Sent with the mosquitto_pub tool at QoS 1 and retained (-r), so it is on the broker before any
  // publisher connects; std::system returns 0 when the command succeeded.
  ASSERT_EQ(std::system(("mosquitto_pub -h 127.0.0.1 -p " + std::to_string(broker.Port()) + " -q 1 -r -t " +
                         earlier + " -m '{\"name\":\"Flow\"}'")
                            .c_str()),
            0);
  Subscriber discovery(broker.Port(), "homeassistant");
  // Starts a publisher with discovery for `addresses`, waits for one acknowledged reading, stops
  // it and returns its notes. Each call is a new connection, so configs are sent again.
  const auto run = [&](std::vector<std::uint8_t> addresses) {
    mqtt::PublisherSettings settings = Settings(broker.Port());
    settings.discovery = mqtt::Discovery{"homeassistant", kPrefix, std::move(addresses)};
    Notes notes;
    mqtt::MqttPublisher publisher(settings, notes.Sink());
    publisher.Start();
    publisher.Take(ReadingAt(0, 1));
    EXPECT_TRUE(WaitFor([&] { return publisher.Acknowledged() == 1; }));
    EXPECT_EQ(publisher.Stop(std::chrono::seconds(5)), 0u);
    return notes.All();
  };
  const std::string node = "homeassistant/sensor/flowbus_site_bus1_e4342dd6/";
  // configs("*") lists distinct topics seen with a non-empty body, configs("") those seen with an
  // empty one (cleared), both sorted. A topic set and later cleared appears in both.
  const auto configs = [&](const std::string& payload) {
    std::vector<std::string> topics;
    for (const auto& [topic, body] : discovery.Messages())
      if ((payload == "*" ? !body.empty() : body == payload) &&
          std::find(topics.begin(), topics.end(), topic) == topics.end())
        topics.push_back(topic);
    std::sort(topics.begin(), topics.end());
    return topics;
  };
  const auto said = run({1, 2});
  // Two meters times five sensors (dn, flow, hours, state, volume) gives 10 configs. The earlier
  // retained one makes 11 topics with a body, and it is the 1 cleared.
  ASSERT_TRUE(WaitFor([&] { return configs("*").size() == 11 && configs("").size() == 1; }));
  EXPECT_THAT(configs(""), ElementsAre(earlier));  // cleared
  EXPECT_THAT(said, Contains("MQTT: clearing the Home Assistant configs under flowbus_site_bus1, an id of "
                             "earlier versions; the meters' sensors are now under "
                             "flowbus_site_bus1_e4342dd6"));
  EXPECT_THAT(configs("*"),
              ElementsAre(earlier, node + "1_dn/config", node + "1_flow/config", node + "1_hours/config",
                          node + "1_state/config", node + "1_volume/config", node + "2_dn/config",
                          node + "2_flow/config", node + "2_hours/config", node + "2_state/config",
                          node + "2_volume/config"));
  const auto messages = discovery.Messages();
  const auto flow = std::find_if(messages.begin(), messages.end(),
                                 [&](const Message& m) { return m.first == node + "2_flow/config"; });
  ASSERT_NE(flow, messages.end());
  // The config for meter 2's flow; its fields tie the sensor to the reading topic, the JSON field,
  // the unit and the status topic for availability.
  const auto config = nlohmann::json::parse(flow->second);
  EXPECT_EQ(config["unique_id"], "flowbus_site_bus1_e4342dd6_2_flow");
  EXPECT_EQ(config["state_topic"], "site/bus1/2");
  EXPECT_EQ(config["value_template"], "{{ value_json.flow_m3h }}");
  EXPECT_EQ(config["device_class"], "volume_flow_rate");
  EXPECT_EQ(config["unit_of_measurement"], "m³/h");
  EXPECT_EQ(config["state_class"], "measurement");
  EXPECT_EQ(config["availability_topic"], "site/bus1/status");
  EXPECT_EQ(config["device"]["name"], "site/bus1 Flow meter 2");
  EXPECT_EQ(config["device"]["identifiers"][0], "flowbus_site_bus1_e4342dd6_2");

  // A run listing meter 1 only clears meter 2's five configs; with the earlier one, 6 topics have
  // had an empty body.
  run({1});
  ASSERT_TRUE(WaitFor([&] { return configs("").size() == 6; }));
  EXPECT_THAT(configs(""),
              ElementsAre(earlier, node + "2_dn/config", node + "2_flow/config", node + "2_hours/config",
                          node + "2_state/config", node + "2_volume/config"));
}

TEST(MqttDiscoveryTest, SensorsAndWhichTopicsAreStale) {
  // The prefix "site/bus 1" shows both "/" and " " becoming "_" in the node id.
  const mqtt::Discovery discovery{"ha", "site/bus 1", {1, 12}};
  EXPECT_EQ(discovery.Node(), "flowbus_site_bus_1_a8feae98");
  EXPECT_EQ(discovery.EarlierNode(), "flowbus_site_bus_1");
  std::map<std::string, nlohmann::json> byObject;
  for (const auto& [topic, payload] : discovery.Configs()) byObject[topic] = nlohmann::json::parse(payload);
  // Two meters times five sensors: 10 configs.
  ASSERT_EQ(byObject.size(), 10u);
  const auto& volume = byObject["ha/sensor/flowbus_site_bus_1_a8feae98/12_volume/config"];
  EXPECT_EQ(volume["device_class"], "water");
  EXPECT_EQ(volume["unit_of_measurement"], "m³");
  EXPECT_EQ(volume["state_class"], "total_increasing");
  const auto& hours = byObject["ha/sensor/flowbus_site_bus_1_a8feae98/12_hours/config"];
  EXPECT_EQ(hours["device_class"], "duration");
  EXPECT_EQ(hours["unit_of_measurement"], "h");
  EXPECT_EQ(hours["state_class"], "total_increasing");
  const auto& state = byObject["ha/sensor/flowbus_site_bus_1_a8feae98/1_state/config"];
  EXPECT_EQ(state["device_class"], "enum");
  EXPECT_EQ(state["options"], nlohmann::json::parse(R"(["ok","deposits","error","no_answer"])"));
  EXPECT_EQ(byObject["ha/sensor/flowbus_site_bus_1_a8feae98/1_dn/config"]["value_template"],
            "{{ value_json.dn }}");

  // IsStale is true for a config topic under this node whose meter (5) is not listed, and for any
  // numeric meter under the earlier node. It is false for listed meters (12, 1), another bus's
  // node, a non-numeric address, 300 (beyond a uint8_t address), a topic without /config, or
  // another discovery prefix.
  const std::pair<std::string, bool> topics[] = {
      {"ha/sensor/flowbus_site_bus_1_a8feae98/5_flow/config", true},
      {"ha/sensor/flowbus_site_bus_1_a8feae98/12_flow/config", false},
      {"ha/sensor/flowbus_site_bus_1_a8feae98/1_dn/config", false},
      {"ha/sensor/flowbus_site_bus_2_0badf00d/5_flow/config", false},  // another bus's
      {"ha/sensor/flowbus_site_bus_1_a8feae98/x_flow/config", false},
      {"ha/sensor/flowbus_site_bus_1_a8feae98/300_flow/config", false},
      {"ha/sensor/flowbus_site_bus_1_a8feae98/5_flow", false},
      {"other/sensor/flowbus_site_bus_1_a8feae98/5_flow/config", false},
      {"ha/sensor/flowbus_site_bus_1/12_flow/config", true},  // under the earlier node, watched or not
      {"ha/sensor/flowbus_site_bus_1/5_flow/config", true},
      {"ha/sensor/flowbus_site_bus_1/x_flow/config", false},
  };
  for (const auto& [topic, stale] : topics) EXPECT_EQ(discovery.IsStale(topic), stale) << topic;
}

// Prefixes that read alike on a node id still get ids of their own.
TEST(MqttDiscoveryTest, PrefixesThatReadAlikeGetNodesOfTheirOwn) {
  // Each pair maps to the same EarlierNode. The suffix in Node must still tell them apart, and one
  // bus must not take the other's config topics as stale to clear.
  const std::pair<const char*, const char*> alike[] = {{"site/bus1", "site_bus1"}, {"сайт/a", "дома/a"}};
  for (const auto& [one, other] : alike) {
    const mqtt::Discovery first{"ha", one, {1}}, second{"ha", other, {1}};
    EXPECT_EQ(first.EarlierNode(), second.EarlierNode());
    EXPECT_NE(first.Node(), second.Node()) << one << " " << other;
    EXPECT_FALSE(second.IsStale(first.Configs().front().first));
  }
}

class MqttTlsTest : public ::testing::Test {
 protected:
  // The certificates are made once: openssl takes most of a test's time.
  static void SetUpTestSuite() {
    // mkdtemp fills in the X's of `dir` in place; `certificates` copies the path before `dir` goes
    // out of scope.
    char dir[] = "/tmp/flowbus-certs-XXXXXX";
    certificates = ::mkdtemp(dir);
    MakeCertificates(certificates);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(certificates); }
  // Each test's broker gets a TLS listener on tlsPort with the suite's certificates, besides
  // broker.Port(), which the subscribers use.
  void SetUp() override {
    broker.Configure("listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + File("ca.pem") +
                     "\ncertfile " + File("server.pem") + "\nkeyfile " + File("server.key") + "\n");
  }
  static std::string File(const std::string& name) { return certificates + "/" + name; }

  // A publisher to the TLS listener as `host`, with these files.
  std::unique_ptr<mqtt::MqttPublisher> Publisher(const std::string& host, const mqtt::TlsFiles& files) {
    mqtt::PublisherSettings settings = Settings(tlsPort);
    settings.broker = {host, tlsPort, true};
    // The context checks the broker's certificate against `host`. If Make fails, EXPECT_TRUE
    // records it and the publisher gets no TLS context.
    auto tls = mqtt::TlsContext::Make(files, host);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<mqtt::TlsContext>>(tls));
    if (auto* context = std::get_if<std::shared_ptr<mqtt::TlsContext>>(&tls)) settings.tls = *context;
    // Uses the fixture's Notes, so the publisher must be destroyed before the fixture.
    return std::make_unique<mqtt::MqttPublisher>(settings, notes.Sink());
  }

  // Shared by every test of the suite; set in SetUpTestSuite and removed in TearDownTestSuite.
  static inline std::string certificates;
  Broker broker;
  // The TLS listener's port, taken from FreePort for each test.
  int tlsPort = FreePort();
  Notes notes;
};

TEST_F(MqttTlsTest, TheRightCaAndNameDeliverEveryReadingOnceInOrder) {
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  // Only a CA file; the certificate and key fields are left empty.
  auto publisher = Publisher("localhost", {File("ca.pem"), "", ""});
  publisher->Start();
  ExpectDelivered(*publisher, subscriber, 5);
  // The broker took "offline" before the stop ended; it reaches the subscriber after.
  ASSERT_TRUE(WaitFor([&] { return Statuses(subscriber.Messages()).size() == 2; }));
  EXPECT_THAT(Statuses(subscriber.Messages()), ElementsAre("online", "offline"));
}

// Each failure is said once, in plain words; the readings wait.
TEST_F(MqttTlsTest, AnUnknownCaOrAnotherNameIsSaidOnceAndNothingIsPublished) {
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  // The certificate names localhost only; broker.test reaches the same broker through the resolver.
  const std::pair<std::string, mqtt::TlsFiles> cases[] = {
      {"localhost", {File("other-ca.pem"), "", ""}},
      {"127.0.0.1", {File("ca.pem"), "", ""}},
      {"broker.test", {File("ca.pem"), "", ""}},
  };
  const std::string why[] = {"the broker's certificate comes from an unknown CA",
                             "the broker's certificate is not made out to 127.0.0.1 (name mismatch)",
                             "the broker's certificate is not made out to broker.test (name mismatch)"};
  // Each case uses its own Notes and publisher, so "said once" is counted per failure.
  for (int i = 0; i < 3; ++i) {
    Notes said;
    mqtt::PublisherSettings settings = Settings(tlsPort);
    settings.broker = {cases[i].first, tlsPort, true};
    settings.resolve = [](const std::string&) { return os::Addresses{{"127.0.0.1"}, ""}; };
    // std::get throws if Make refused the files, which fails the test.
    settings.tls =
        std::get<std::shared_ptr<mqtt::TlsContext>>(mqtt::TlsContext::Make(cases[i].second, cases[i].first));
    mqtt::MqttPublisher publisher(settings, said.Sink());
    publisher.Start();
    publisher.Take(ReadingAt(0, 1));
    // The note carries the host as configured and the reason in parentheses.
    const std::string note = "MQTT: cannot reach " + cases[i].first + ":" + std::to_string(tlsPort) + " (" +
                             why[i] + "); readings wait, trying again";
    ASSERT_TRUE(WaitFor([&] { return Said(said, note); })) << (said.All().empty() ? "" : said.All().front());
    const std::uint64_t tries = publisher.ConnectAttempts();  // more tries, not said again
    ASSERT_TRUE(WaitFor([&] { return publisher.ConnectAttempts() >= tries + 2; }));
    EXPECT_EQ(publisher.Stop(std::chrono::milliseconds(0)), 1u);
    // Exactly one note over all the tries.
    EXPECT_EQ(std::ranges::count(said.All(), note), 1);
  }
  // Nothing from any of the three reached the subscriber on the plain listener.
  EXPECT_TRUE(subscriber.Messages().empty());
}

TEST_F(MqttTlsTest, ABrokerThatWantsAClientCertificate) {
  // Added after SetUp's TLS listener lines, so the broker requires a client certificate there.
  broker.Configure("require_certificate true\n");
  broker.Start();
  Subscriber subscriber(broker.Port(), kPrefix);
  auto without = Publisher("localhost", {File("ca.pem"), "", ""});
  without->Start();
  without->Take(ReadingAt(0, 1));
  // Matched on "client certificate" only; the last note is streamed if the wait fails.
  ASSERT_TRUE(WaitFor([&] { return Said(notes, "client certificate"); }))
      << (notes.All().empty() ? "" : notes.All().back());
  EXPECT_EQ(without->Stop(std::chrono::milliseconds(0)), 1u);

  // The client certificate and key from MakeCertificates, with the same CA.
  auto with = Publisher("localhost", {File("ca.pem"), File("client.pem"), File("client.key")});
  with->Start();
  ExpectDelivered(*with, subscriber, 3);
}

TEST(TlsContextTest, FilesThatCannotBeUsedAreRefusedAtOnce) {
  const std::string dir = ::testing::TempDir() + "flowbus-tls-files";
  std::filesystem::create_directories(dir);
  MakeCertificates(dir);
  // Each case breaks one file: a missing CA, a key given as the CA, a missing key, a certificate
  // given as the key, a key that does not match client.pem, and a key given as the client
  // certificate. Make must return the reason, not a context.
  const std::pair<mqtt::TlsFiles, std::string> cases[] = {
      {{dir + "/missing.pem", "", ""}, "cannot read the CA file"},
      {{dir + "/client.key", "", ""}, "cannot use the CA certificates in"},
      {{dir + "/ca.pem", dir + "/client.pem", dir + "/missing.key"}, "cannot read the private key"},
      {{dir + "/ca.pem", dir + "/client.pem", dir + "/ca.pem"}, "cannot use the private key"},
      {{dir + "/ca.pem", dir + "/client.pem", dir + "/server.key"}, "does not belong to the certificate"},
      {{dir + "/ca.pem", dir + "/client.key", dir + "/client.key"}, "cannot use the client certificate"},
  };
  for (const auto& [files, why] : cases) {
    auto made = mqtt::TlsContext::Make(files, "localhost");
    // ASSERT stops at the first case Make accepts, since get<std::string> would throw there.
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << why;
    EXPECT_THAT(std::get<std::string>(made), HasSubstr(why));
  }
  std::filesystem::remove_all(dir);
}

// A service reads the key systemd handed over under the name of the file the
// configuration gives, which its user may not read itself.
TEST(TlsContextTest, TheKeyIsSystemdsCopyWhenOneWasHandedOver) {
  const std::string dir = ::testing::TempDir() + "flowbus-tls-handed";
  std::filesystem::create_directories(dir + "/credentials");
  MakeCertificates(dir);
  const std::string named = dir + "/etc/site1.key";  // not there: only the copy is
  std::filesystem::copy_file(dir + "/client.key", dir + "/credentials/site1.key");
  // CREDENTIALS_DIRECTORY makes Make look for the key there under the configured file's name,
  // site1.key.
  setenv("CREDENTIALS_DIRECTORY", (dir + "/credentials").c_str(), 1);
  const mqtt::TlsFiles files{dir + "/ca.pem", dir + "/client.pem", named};
  auto made = mqtt::TlsContext::Make(files, "localhost");
  EXPECT_TRUE(std::holds_alternative<std::shared_ptr<mqtt::TlsContext>>(made)) << std::get<std::string>(made);
  // A copy holding only "-" makes Make go back to the configured path. That path does not exist,
  // so the error names it along with the system's message.
  std::ofstream(dir + "/credentials/site1.key", std::ios::trunc) << "-";  // the unit's fallback
  auto fallback = mqtt::TlsContext::Make(files, "localhost");
  ASSERT_TRUE(std::holds_alternative<std::string>(fallback));
  EXPECT_EQ(std::get<std::string>(fallback),
            "cannot read the private key '" + named + "': No such file or directory");
  // The environment is process-wide, so the variable is removed before later tests run.
  unsetenv("CREDENTIALS_DIRECTORY");
  std::filesystem::remove_all(dir);
}

// The watch's waits stop the broker after the second poll and start it
// again after the fifth.
class RestartingClock : public VirtualWallClock {
 public:
  RestartingClock(busproto::VirtualClock& clock, Broker& broker) : VirtualWallClock(clock), broker_(broker) {}
  bool WaitUntil(WallTime until) override {
    // Counts every wait. The broker changes state before the virtual wait, so it is already down
    // after the second wait and up again after the fifth.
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
  // A false result from Append means the row was written; any other result fails the test.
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
  // A context on the same bus whose wall clock stops and starts the broker.
  Context withRestarts = ContextOn(bus, &restarting);

  const std::string csvPath =
      (std::filesystem::temp_directory_path() / ("flowbus-mqtt-" + std::to_string(::getpid()) + ".csv"))
          .string();
  std::filesystem::remove(csvPath);
  // Opens a fresh file, since any old one was removed; the result holds the log or an error.
  auto opened = records::CsvLog::Open(csvPath, false);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<records::CsvLog>>(opened));
  auto& log = *std::get<std::unique_ptr<records::CsvLog>>(opened);
  CsvSink csv(log);

  // Keeps every reading in the order the watch hands them out: the expected sequence for both the
  // MQTT and the CSV checks.
  class Recorder : public ReadingSink {
   public:
    void Take(const Reading& reading) override { readings.push_back(reading); }
    std::vector<Reading> readings;
  } recorder;

  AddMeter(1);
  // Meter 2 is added with kDeposits.
  AddMeter(2, kDeposits);
  Notes notes;
  mqtt::MqttPublisher publisher(Settings(broker.Port()), notes.Sink());
  publisher.Start();
  // Meters 1 and 2 every 10 minutes, feeding the recorder, the CSV and the publisher; the 16
  // readings asserted below come from these two meters.
  EXPECT_EQ(
      RunWatch(withRestarts,
               {{1, 2}, std::chrono::minutes(10), Format::kCsv, false, 8, {&recorder, &csv, &publisher}}),
      kExitOk);
  ASSERT_EQ(recorder.readings.size(), 16u);
  // 60 s allows for the reconnect waits after the broker returns.
  ASSERT_TRUE(WaitFor([&] { return publisher.Acknowledged() >= 16; }, std::chrono::seconds(60)));
  EXPECT_EQ(publisher.Stop(std::chrono::seconds(10)), 0u);
  EXPECT_EQ(publisher.Dropped(), 0u);

  std::vector<Message> expected;
  // A header and one row per recorded reading: the outage must leave no gap in the file.
  std::string expectedCsv = CsvHeader(false) + "\n";
  for (const Reading& reading : recorder.readings) {
    expected.push_back(Published(reading));
    expectedCsv += CsvRow(reading, false) + "\n";
  }
  ASSERT_TRUE(WaitFor([&] { return FirstArrivals(subscriber.Messages()).size() >= 16; }));
  EXPECT_THAT(FirstArrivals(subscriber.Messages()), ElementsAreArray(expected));
  std::ifstream in(csvPath);
  // The whole file must equal the expected text, byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expectedCsv);
  std::filesystem::remove(csvPath);
}

}  // namespace
}  // namespace flowbus::testing
