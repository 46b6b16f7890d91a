#pragma once
// Publishes `watch`'s readings to an MQTT broker through libmosquitto, from a
// thread of its own so a broker that is slow, down or gone never holds up the
// polling. Each reading goes as JSON to PREFIX/<address> with QoS 1, retained;
// PREFIX/status says "online" while connected and "offline" after, the latter
// also as the last will.
//
// Readings wait in a queue of bounded length until the broker has acknowledged
// them; they are published in the order taken, a few at a time. When the
// connection is lost the unacknowledged ones are sent again, in order, after
// the client has reconnected (waiting 1 s, then twice as long each time, up to
// a minute, until a connection holds for a minute). When the queue is full the
// oldest reading is dropped and counted; so is a reading the client refuses to
// publish at all. Each address of the broker's name is tried in turn, each for
// a bounded time. The connection is made without blocking, so a broker host
// that does not answer never holds up a stop.
//
// Thread contract: Take, Dropped and Stop are called from one thread (the
// program's); the client thread owns the mosquitto handle. One mutex guards
// the queue and the flags, never held while calling libmosquitto.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "flowbus/Commands.h"
#include "flowbus/Notes.h"
#include "flowbus/mqtt/Discovery.h"
#include "flowbus/mqtt/MqttSettings.h"
#include "flowbus/mqtt/Spool.h"
#include "flowbus/mqtt/Tls.h"
#include "flowbus/os/Network.h"
#include "flowbus/os/SocketWait.h"

struct mosquitto;
struct mosquitto_message;

namespace flowbus::mqtt {

struct PublisherSettings {
  Broker broker;
  std::string topicPrefix = "flowbus";
  std::optional<Credentials> credentials;
  std::shared_ptr<TlsContext> tls;  // for mqtts://, made for broker.host
  std::size_t queueLimit = 10000;
  bool raw = false;
  std::chrono::milliseconds firstRetry{1000};
  std::chrono::milliseconds longestRetry{60000};
  std::chrono::steady_clock::duration heldFor = std::chrono::minutes(1);  // starts the retries afresh
  std::chrono::milliseconds connectTimeout{15000};                        // for each address
  std::function<os::Addresses(const std::string&)> resolve = os::Resolve;
  // Keeps the queue on the disk; `spooled` are the readings it held at the start, sent first.
  std::shared_ptr<Spool> spool;
  std::vector<Spool::Record> spooled;
  std::size_t spoolLimit = 16 << 20;  // bytes of readings in the spool; the oldest go beyond
  // At each connection: the meters' discovery configs, and those of meters no longer watched cleared.
  std::optional<Discovery> discovery;
};

// Opens the spool in `dir` for `settings`, with the readings it still holds;
// what there is to say about it goes to `notes`. Nothing, or why it cannot be used.
std::optional<os::SpoolRefusal> UseSpool(PublisherSettings& settings, const std::string& dir,
                                         std::size_t limit, std::vector<std::string>& notes);

// Whether a failed publish means the connection is gone (the message waits
// for the next one) rather than that the client will never take the message.
bool IsConnectionFailure(int rc);

class MqttPublisher : public ReadingSink {
 public:
  // `note` gets one line about the connection at a time, from the client's
  // thread, with its priority (the problems are warnings, a connection info).
  using NoteSink = std::function<void(Priority, const std::string&)>;
  MqttPublisher(PublisherSettings settings, NoteSink note);
  ~MqttPublisher() override;  // Stop(0) if not stopped
  MqttPublisher(const MqttPublisher&) = delete;
  MqttPublisher& operator=(const MqttPublisher&) = delete;

  void Start();
  void Take(const Reading& reading) override;
  // Waits up to `drainFor` for the queue to be acknowledged, says "offline",
  // disconnects and ends the thread. Returns how many readings were left
  // unpublished.
  std::size_t Stop(std::chrono::milliseconds drainFor);

  std::uint64_t Dropped() const;
  std::uint64_t Acknowledged() const;
  std::uint64_t ConnectAttempts() const;  // connections begun, to any of the broker's addresses
  // The latest report about the watch, for PREFIX/health (retained): sent when
  // connected, a newer one replacing one not sent yet.
  void PublishHealth(std::string json);
  std::size_t Queued() const;    // readings taken and not yet acknowledged
  std::size_t Spooled() const;   // of those, the ones kept in the spool for the next start
  std::size_t InFlight() const;  // of those, the ones handed to the broker in this connection

 private:
  struct Message {
    std::string topic, payload;
    std::uint64_t seq = 0;
    int mid = 0;  // 0 until handed to the client in this connection
    std::size_t bytes = 0;
    bool spooled = false;
  };

  // One connection to one address of the broker, from its start to its end.
  struct Attempt {
    bool accepted = false;  // the broker took it
    bool answered = false;  // the broker answered (or the client refused): no other address is tried
    std::chrono::steady_clock::duration lasted{};
    std::string why;  // why it was not accepted
  };

  void Run();
  std::chrono::steady_clock::duration ConnectToAny();
  Attempt ConnectTo(const std::string& address);
  bool Prepare(mosquitto* client);
  Attempt Serve(mosquitto* client);
  int Loop(mosquitto* client, bool accepted);
  std::string WhyFailed(int rc) const;
  void NoteUnreachable(const std::string& why);
  void Pump(mosquitto* client);
  void Refuse(const Message& message, int rc);
  void Forget(const std::deque<Message>::iterator& message);  // takes it off the queue; under mutex_
  void Goodbye(mosquitto* client);
  bool WaitBeforeRetry(std::chrono::milliseconds delay);
  bool TakeRefused();
  void Acknowledge(int mid);
  void WriteToSpool(Message& message);
  void SetConnected(bool connected);
  void Note(const std::string& text, Priority priority = Priority::kWarning);

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  void Announce(mosquitto* client);

  const PublisherSettings settings_;
  const NoteSink note_;
  os::SocketWait wake_;  // the client thread's wait, cut short by Take, PublishHealth and Stop
  std::thread thread_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  std::deque<Message> queue_;
  bool connected_ = false;
  bool accepted_ = false;  // the broker took the current connection
  bool stopping_ = false;
  bool announceOnline_ = false;    // connected, "online" not yet sent
  bool refused_ = false;           // the broker refused the connection
  bool unreachableNoted_ = false;  // said for this outage
  std::chrono::steady_clock::time_point drainUntil_;
  int statusMid_ = 0;
  bool statusAcknowledged_ = false;
  std::uint64_t dropped_ = 0;
  std::uint64_t acknowledged_ = 0;
  std::uint64_t connectAttempts_ = 0;
  std::uint64_t nextSeq_ = 1;
  std::size_t queuedBytes_ = 0;
  std::size_t inFlight_ = 0;           // messages of the queue handed to the client in this connection
  bool spoolFailing_ = false;          // said until the spool takes a reading again
  std::optional<std::string> health_;  // not sent yet
  std::vector<std::string> stale_;     // discovery configs to clear
  bool earlierNoted_ = false;          // configs under the earlier node id were found
  std::string lastNote_;
};

}  // namespace flowbus::mqtt
