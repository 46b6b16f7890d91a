#include "flowbus/mqtt/MqttPublisher.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <mosquitto.h>

#include "flowbus/Arguments.h"
#include "flowbus/Output.h"
#include "flowbus/mqtt/Backoff.h"

namespace flowbus::mqtt {
namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kLoopWaitMs = 250;  // a wait of the client's own, until the broker has the connection
// Then a wait woken by a reading, a report, a stop or the broker; its length
// only says how late the keep-alive's ping may go.
constexpr auto kIdleWait = std::chrono::milliseconds(kKeepAliveSeconds * 1000 / 6);
constexpr std::size_t kInFlight = 10;  // readings sent and not yet acknowledged
constexpr auto kGoodbyeWait = std::chrono::seconds(2);
constexpr char kOnline[] = "online";
constexpr char kOffline[] = "offline";

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};

std::string Describe(int rc) { return mosquitto_strerror(rc); }

}  // namespace

std::optional<os::SpoolRefusal> UseSpool(PublisherSettings& settings, const std::string& dir,
                                         std::size_t limit, std::vector<std::string>& notes) {
  auto opened = Spool::Open(dir);
  if (auto* refused = std::get_if<os::SpoolRefusal>(&opened)) return *refused;
  auto& spool = std::get<Spool::Opened>(opened);
  notes = std::move(spool.problems);
  if (!spool.pending.empty())
    notes.push_back("MQTT: " + std::to_string(spool.pending.size()) + " readings from the spool go first");
  settings.spool = spool.spool;
  settings.spooled = std::move(spool.pending);
  settings.spoolLimit = limit;
  return std::nullopt;
}

bool IsConnectionFailure(int rc) {
  switch (rc) {
    case MOSQ_ERR_NO_CONN:
    case MOSQ_ERR_CONN_LOST:
    case MOSQ_ERR_ERRNO:
    case MOSQ_ERR_NOMEM:
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_KEEPALIVE:
    case MOSQ_ERR_PROTOCOL:
      return true;
    default:
      return false;
  }
}

MqttPublisher::MqttPublisher(PublisherSettings settings, NoteSink note)
    : settings_(std::move(settings)), note_(std::move(note)) {
  static LibraryInit init;  // once per process, before the first client
  for (const Spool::Record& record : settings_.spooled) {
    const std::size_t bytes = Spool::Size(record);
    queue_.push_back({record.topic, record.payload, record.seq, 0, bytes, true});
    queuedBytes_ += bytes;
    nextSeq_ = std::max(nextSeq_, record.seq + 1);
  }
}

MqttPublisher::~MqttPublisher() {
  if (thread_.joinable()) Stop(std::chrono::milliseconds(0));
}

void MqttPublisher::Start() {
  thread_ = std::thread([this] { Run(); });
}

void MqttPublisher::Take(const Reading& reading) {
  Message message{settings_.topicPrefix + "/" + std::to_string(reading.address),
                  JsonLine(reading, settings_.raw)};
  std::vector<std::uint64_t> evicted;  // from the spool
  std::uint64_t droppedNow = 0;
  {
    std::lock_guard lock(mutex_);
    message.seq = nextSeq_++;
    message.bytes = Spool::Size({message.seq, message.topic, message.payload});
    const auto full = [&] {
      return queue_.size() >= settings_.queueLimit ||
             (settings_.spool && queuedBytes_ + message.bytes > settings_.spoolLimit);
    };
    while (!queue_.empty() && full()) {
      if (queue_.front().spooled) evicted.push_back(queue_.front().seq);
      Forget(queue_.begin());
      droppedNow = ++dropped_;
    }
  }
  for (const std::uint64_t seq : evicted) settings_.spool->Remove(seq);
  if (settings_.spool) WriteToSpool(message);  // on the disk before it counts as queued
  {
    std::lock_guard lock(mutex_);
    queuedBytes_ += message.bytes;
    queue_.push_back(std::move(message));
  }
  wake_.Wake();
  if (droppedNow == 1 || (droppedNow > 0 && droppedNow % 100 == 0))
    Note("MQTT: the queue for the broker is full; " + std::to_string(droppedNow) +
         " oldest readings dropped so far");
}

void MqttPublisher::WriteToSpool(Message& message) {
  const std::optional<std::string> why = settings_.spool->Add({message.seq, message.topic, message.payload});
  bool say = false;
  {
    std::lock_guard lock(mutex_);
    say = why && !spoolFailing_;
    spoolFailing_ = why.has_value();
  }
  if (say)
    Note("MQTT: the spool '" + settings_.spool->Path() + "' did not take a reading (" + *why +
         "); readings wait in memory only until it does");
  message.spooled = !why;
}

std::size_t MqttPublisher::Stop(std::chrono::milliseconds drainFor) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    drainUntil_ = std::chrono::steady_clock::now() + drainFor;
  }
  changed_.notify_all();
  wake_.Wake();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::size_t MqttPublisher::Queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void MqttPublisher::PublishHealth(std::string json) {
  {
    std::lock_guard lock(mutex_);
    health_ = std::move(json);
  }
  wake_.Wake();
}

std::size_t MqttPublisher::Spooled() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(queue_.begin(), queue_.end(), [](const Message& m) { return m.spooled; }));
}

std::uint64_t MqttPublisher::Dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::uint64_t MqttPublisher::Acknowledged() const {
  std::lock_guard lock(mutex_);
  return acknowledged_;
}

std::size_t MqttPublisher::InFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

std::uint64_t MqttPublisher::ConnectAttempts() const {
  std::lock_guard lock(mutex_);
  return connectAttempts_;
}

void MqttPublisher::Note(const std::string& text, Priority priority) {
  {
    std::lock_guard lock(mutex_);
    if (text == lastNote_) return;
    lastNote_ = text;
  }
  if (note_) note_(priority, text);
}

void MqttPublisher::Run() {
  Backoff backoff(settings_.firstRetry, settings_.longestRetry, settings_.heldFor);
  for (;;) {
    const auto lasted = ConnectToAny();
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    if (!WaitBeforeRetry(backoff.After(lasted))) return;
  }
}

// Tries the addresses of the broker's name in turn until one takes the
// connection: a name with an address that does not answer (an IPv6 route
// that drops packets) is still reached through the others. Returns how long
// the broker had accepted the connection.
std::chrono::steady_clock::duration MqttPublisher::ConnectToAny() {
  const os::Addresses addresses = settings_.resolve(settings_.broker.host);
  if (addresses.numeric.empty()) {
    NoteUnreachable(addresses.error);
    return {};
  }
  std::string why;
  for (const std::string& address : addresses.numeric) {
    const Attempt attempt = ConnectTo(address);
    if (attempt.accepted || attempt.answered) return attempt.lasted;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return {};
    }
    if (!why.empty()) why += "; ";
    why += (addresses.numeric.size() == 1 ? "" : address + ": ") + attempt.why;
  }
  NoteUnreachable(why);
  return {};
}

MqttPublisher::Attempt MqttPublisher::ConnectTo(const std::string& address) {
  Attempt attempt;
  mosquitto* client = mosquitto_new(nullptr, true, this);
  if (!client) {
    attempt.why = "out of memory";
    return attempt;
  }
  if (!Prepare(client)) {
    attempt.answered = true;  // said already; no other address would help
  } else {
    {
      std::lock_guard lock(mutex_);
      accepted_ = false;
      ++connectAttempts_;
    }
    if (settings_.tls) settings_.tls->TakeFailure();  // nothing left from an earlier try
    // Started without waiting: a host that drops packets would hold a blocking
    // connect for minutes, and with it a stop. Serve's loop completes it.
    const int rc = mosquitto_connect_async(client, address.c_str(), settings_.broker.port, kKeepAliveSeconds);
    if (rc == MOSQ_ERR_SUCCESS)
      attempt = Serve(client);
    else
      attempt.why = WhyFailed(rc);
  }
  mosquitto_destroy(client);
  return attempt;
}

// The callbacks, the last will, the credentials and TLS. False (said once per
// outage) when the client does not take them.
bool MqttPublisher::Prepare(mosquitto* client) {
  mosquitto_connect_callback_set(client, &MqttPublisher::OnConnect);
  mosquitto_disconnect_callback_set(client, &MqttPublisher::OnDisconnect);
  mosquitto_publish_callback_set(client, &MqttPublisher::OnPublish);
  if (settings_.discovery) mosquitto_message_callback_set(client, &MqttPublisher::OnMessage);
  const std::string status = settings_.topicPrefix + "/status";
  std::string refused;
  if (const int rc = mosquitto_will_set(client, status.c_str(), static_cast<int>(sizeof kOffline - 1),
                                        kOffline, 1, true);
      rc != MOSQ_ERR_SUCCESS)
    refused = "the last will on " + status + " (" + Describe(rc) + ")";
  else if (settings_.credentials &&
           mosquitto_username_pw_set(client, settings_.credentials->username.c_str(),
                                     settings_.credentials->password.c_str()) != MOSQ_ERR_SUCCESS)
    refused = "the user name and password";
  else if (settings_.tls &&
           (mosquitto_void_option(client, MOSQ_OPT_SSL_CTX, settings_.tls->Get()) != MOSQ_ERR_SUCCESS ||
            mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) != MOSQ_ERR_SUCCESS))
    refused = "the TLS settings";  // the context is complete as made: verification, host name, certificate
  if (refused.empty()) return true;
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(unreachableNoted_, true)) return false;
  }
  Note("MQTT: the client library did not take " + refused + "; not connecting; readings wait");
  return false;
}

std::string MqttPublisher::WhyFailed(int rc) const {
  if (settings_.tls) {
    std::string failure = settings_.tls->TakeFailure();
    if (!failure.empty()) return failure;
    if (rc == MOSQ_ERR_TLS || rc == MOSQ_ERR_TLS_HANDSHAKE) return "the TLS handshake failed";
  }
  if (rc == MOSQ_ERR_ERRNO || rc == MOSQ_ERR_CONN_LOST || rc == MOSQ_ERR_NO_CONN) return "connection failed";
  if (rc == MOSQ_ERR_KEEPALIVE) return "no answer";
  return Describe(rc);
}

// Once per outage: notes about dropped readings may come in between.
void MqttPublisher::NoteUnreachable(const std::string& why) {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(unreachableNoted_, true)) return;
  }
  Note("MQTT: cannot reach " + mqtt::Describe(settings_.broker) + " (" + why +
       "); readings wait, trying again");
}

// Runs the connection, from its start, until it is lost or, when stopping,
// the queue is acknowledged or its time is up; gives it up when the broker
// has not accepted it within the connect time-out.
MqttPublisher::Attempt MqttPublisher::Serve(mosquitto* client) {
  Attempt attempt;
  const auto giveUpAt = std::chrono::steady_clock::now() + settings_.connectTimeout;
  std::chrono::steady_clock::time_point acceptedAt;
  const auto ended = [&](Attempt& a) {
    if (a.accepted) a.lasted = std::chrono::steady_clock::now() - acceptedAt;
    return a;
  };
  for (;;) {
    Pump(client);
    const int rc = Loop(client, attempt.accepted);
    bool goodbye = false;
    bool accepted = false;
    bool refused = false;
    {
      std::lock_guard lock(mutex_);
      accepted = accepted_;
      refused = std::exchange(refused_, false);  // said when the broker answered
      const bool drained = queue_.empty() || std::chrono::steady_clock::now() >= drainUntil_;
      goodbye = stopping_ && connected_ && drained;
      if (stopping_ && !connected_ && drained) {  // nothing waits for the connection
        attempt.answered = true;
        return ended(attempt);
      }
    }
    if (accepted && !attempt.accepted) {
      attempt.accepted = true;
      acceptedAt = std::chrono::steady_clock::now();
    }
    if (refused) {
      attempt.answered = true;
      SetConnected(false);
      return attempt;
    }
    if (rc != MOSQ_ERR_SUCCESS) {
      SetConnected(false);
      if (!attempt.accepted) attempt.why = WhyFailed(rc);
      return ended(attempt);
    }
    if (!attempt.accepted && std::chrono::steady_clock::now() >= giveUpAt) {
      attempt.why = "no answer";
      return attempt;
    }
    if (goodbye) {
      Goodbye(client);
      return ended(attempt);
    }
  }
}

// Runs the client once. Once the broker has the connection, this thread
// waits on its own first, so that it sleeps until something is to be done
// rather than waking the client a few times a second; until then the
// client waits as it does.
int MqttPublisher::Loop(mosquitto* client, bool accepted) {
  if (!accepted || !wake_.Wakeable()) return mosquitto_loop(client, kLoopWaitMs, 1);
  auto wait = kIdleWait;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {  // waiting for the acknowledgements, until drainUntil_
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(drainUntil_ - std::chrono::steady_clock::now());
      wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
  }
  wake_.Wait(mosquitto_socket(client), mosquitto_want_write(client), wait);
  return mosquitto_loop(client, 0, 1);  // what the socket brought or wants
}

// Hands the next readings in order to the client, a few at a time.
void MqttPublisher::Pump(mosquitto* client) {
  std::vector<Message> next;
  bool announce = false;
  {
    std::lock_guard lock(mutex_);
    if (!connected_) return;
    announce = std::exchange(announceOnline_, false);
    for (const Message& m : queue_) {
      if (next.size() + inFlight_ >= kInFlight) break;
      if (m.mid == 0) next.push_back(m);
    }
  }
  std::optional<std::string> health;
  {
    std::lock_guard lock(mutex_);
    if (connected_) health = std::exchange(health_, std::nullopt);
  }
  if (health) {
    const std::string topic = settings_.topicPrefix + "/health";
    const int rc = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(health->size()),
                                     health->data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      std::lock_guard lock(mutex_);
      if (!health_) health_ = std::move(health);  // again on the next connection
    }
  }
  if (announce) Announce(client);
  std::vector<std::string> stale;
  {
    std::lock_guard lock(mutex_);
    stale.swap(stale_);
  }
  for (const std::string& topic : stale)  // an empty retained message removes the config
    mosquitto_publish(client, nullptr, topic.c_str(), 0, nullptr, 1, true);
  for (Message& m : next) {
    int mid = 0;
    const int rc = mosquitto_publish(client, &mid, m.topic.c_str(), static_cast<int>(m.payload.size()),
                                     m.payload.data(), 1, true);
    if (rc != MOSQ_ERR_SUCCESS) {
      if (IsConnectionFailure(rc)) return;  // the loop finds the lost connection
      Refuse(m, rc);
      continue;
    }
    std::lock_guard lock(mutex_);
    // Near the front: behind the few in flight.
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const Message& queued) { return queued.seq == m.seq; });
    if (it != queue_.end() && it->mid == 0) {
      it->mid = mid;
      ++inFlight_;
    }
  }
}

// Says "online" and, with discovery, publishes the meters' configs and
// subscribes to this bus's earlier ones, to clear those of meters that left.
void MqttPublisher::Announce(mosquitto* client) {
  const std::string status = settings_.topicPrefix + "/status";
  const int rc = mosquitto_publish(client, nullptr, status.c_str(), static_cast<int>(sizeof kOnline - 1),
                                   kOnline, 1, true);
  if (rc != MOSQ_ERR_SUCCESS && !IsConnectionFailure(rc))
    Note("MQTT: cannot publish " + status + " (" + Describe(rc) + ")");
  if (!settings_.discovery) return;
  for (const auto& [topic, payload] : settings_.discovery->Configs()) {
    const int published = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                                            payload.data(), 1, true);
    if (published != MOSQ_ERR_SUCCESS && !IsConnectionFailure(published))
      Note("MQTT: cannot publish " + topic + " (" + Describe(published) + ")");
  }
  for (const std::string& published : settings_.discovery->Published())
    mosquitto_subscribe(client, nullptr, published.c_str(), 1);
}

void MqttPublisher::Forget(const std::deque<Message>::iterator& message) {
  queuedBytes_ -= message->bytes;
  if (message->mid != 0) --inFlight_;
  queue_.erase(message);
}

// A message the client will never send: dropped and counted, so that it holds
// up neither the readings after it nor the connection.
void MqttPublisher::Refuse(const Message& message, int rc) {
  std::optional<std::uint64_t> spooled;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const Message& queued) { return queued.seq == message.seq; });
    if (it == queue_.end()) return;
    if (it->spooled) spooled = it->seq;
    Forget(it);
    ++dropped_;
  }
  if (spooled) settings_.spool->Remove(*spooled);
  Note("MQTT: cannot publish to " + message.topic + " (" + Describe(rc) + "); the reading is dropped");
}

void MqttPublisher::Goodbye(mosquitto* client) {
  const std::string status = settings_.topicPrefix + "/status";
  int mid = 0;
  if (mosquitto_publish(client, &mid, status.c_str(), static_cast<int>(sizeof kOffline - 1), kOffline, 1,
                        true) == MOSQ_ERR_SUCCESS) {
    {
      std::lock_guard lock(mutex_);
      statusMid_ = mid;
      statusAcknowledged_ = false;
    }
    const auto until = std::chrono::steady_clock::now() + kGoodbyeWait;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (statusAcknowledged_ || std::chrono::steady_clock::now() >= until) break;
      }
      if (mosquitto_loop(client, 100, 1) != MOSQ_ERR_SUCCESS) break;
    }
  }
  {
    std::lock_guard lock(mutex_);
    connected_ = false;  // a disconnect asked for, not a lost broker
  }
  mosquitto_disconnect(client);
  mosquitto_loop(client, 100, 1);
}

bool MqttPublisher::TakeRefused() {
  std::lock_guard lock(mutex_);
  return std::exchange(refused_, false);
}

bool MqttPublisher::WaitBeforeRetry(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  return !changed_.wait_for(lock, delay, [this] { return stopping_; });
}

void MqttPublisher::SetConnected(bool connected) {
  std::size_t waiting = 0;
  bool wasConnected = false;
  {
    std::lock_guard lock(mutex_);
    wasConnected = connected_;
    connected_ = connected;
    if (connected) {
      accepted_ = announceOnline_ = true;
      unreachableNoted_ = false;
    }
    // Whatever was not acknowledged goes again, in order, on the next connection.
    for (Message& m : queue_) m.mid = 0;
    inFlight_ = 0;
    waiting = queue_.size();
  }
  if (connected)
    Note("MQTT: connected to " + mqtt::Describe(settings_.broker), Priority::kInfo);
  else if (wasConnected)
    Note("MQTT: lost the broker; " + std::to_string(waiting) + " readings wait, reconnecting");
}

void MqttPublisher::Acknowledge(int mid) {
  std::optional<std::uint64_t> spooled;
  {
    std::lock_guard lock(mutex_);
    if (mid == statusMid_ && mid != 0) statusAcknowledged_ = true;
    const auto it =
        std::find_if(queue_.begin(), queue_.end(), [mid](const Message& m) { return m.mid == mid; });
    if (it == queue_.end()) return;
    if (it->spooled) spooled = it->seq;
    Forget(it);
    ++acknowledged_;
  }
  if (spooled) settings_.spool->Remove(*spooled);  // only now: the broker has it
}

// The callbacks only note what happened: the client is called from Serve,
// outside them, so libmosquitto's own locks are always taken in one order.
void MqttPublisher::OnConnect(mosquitto*, void* self, int rc) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  if (rc != 0) {
    publisher->Note("MQTT: the broker refused the connection: " + std::string(mosquitto_connack_string(rc)));
    std::lock_guard lock(publisher->mutex_);
    publisher->refused_ = true;
    return;
  }
  publisher->SetConnected(true);
}

void MqttPublisher::OnDisconnect(mosquitto*, void* self, int) {
  static_cast<MqttPublisher*>(self)->SetConnected(false);
}

void MqttPublisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* publisher = static_cast<MqttPublisher*>(self);
  const Discovery& discovery = *publisher->settings_.discovery;
  if (message->payloadlen == 0 || !discovery.IsStale(message->topic)) return;
  std::unique_lock lock(publisher->mutex_);
  if (discovery.IsEarlier(message->topic) && !std::exchange(publisher->earlierNoted_, true)) {
    lock.unlock();
    publisher->Note("MQTT: clearing the Home Assistant configs under " + discovery.EarlierNode() +
                    ", an id of earlier versions; the meters' sensors are now under " + discovery.Node());
    lock.lock();
  }
  if (std::find(publisher->stale_.begin(), publisher->stale_.end(), message->topic) ==
      publisher->stale_.end())
    publisher->stale_.emplace_back(message->topic);
}

void MqttPublisher::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<MqttPublisher*>(self)->Acknowledge(mid);
}

}  // namespace flowbus::mqtt
