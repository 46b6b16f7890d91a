#pragma once
// A real MQTT broker for tests, on 127.0.0.1 at a free port, that can be
// stopped and started again on that port with its sessions kept; a
// subscriber that records what arrives; and a host that leaves connects
// unanswered.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace flowbus::testing {

inline sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

inline int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  return bound ? ntohs(address.sin_port) : 0;
}

// Waits up to `limit` for `done`, looking every 20 ms.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class Broker {
 public:
  // With a user name, only that user with that password may connect.
  explicit Broker(const std::string& username = "", const std::string& password = "") : port_(FreePort()) {
    char dir[] = "/tmp/flowbus-broker-XXXXXX";
    dir_ = ::mkdtemp(dir);
    // Run as ourselves (as root the broker would switch to a user that cannot write here).
    const passwd* user = ::getpwuid(::geteuid());
    std::ofstream config(dir_ + "/mosquitto.conf");
    config << "listener " << port_ << " 127.0.0.1\npersistence true\npersistence_location " << dir_
           << "/\nlog_type error\n"
           << (user ? "user " + std::string(user->pw_name) + "\n" : "");
    if (username.empty()) {
      config << "allow_anonymous true\n";
    } else {
      const std::string file = dir_ + "/passwords";
      const std::string command = "mosquitto_passwd -b -c " + file + " " + username + " '" + password + "'";
      EXPECT_EQ(std::system(command.c_str()), 0);
      config << "allow_anonymous false\npassword_file " << file << "\n";
    }
  }
  ~Broker() {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  // posix_spawn rather than a fork of a threaded process, which the thread sanitizer does not follow.
  void Start() {
    const std::string config = dir_ + "/mosquitto.conf";
    const char* argv[] = {"/usr/sbin/mosquitto", "-c", config.c_str(), nullptr};
    ASSERT_EQ(::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
    ASSERT_TRUE(WaitFor([this] { return Accepts(); }));
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);  // saves the sessions for the next start
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Stops answering, its connections left open: what is sent to it stays in flight.
  void Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  // Dies without saving anything, as on a power cut.
  void Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  int Port() const { return port_; }
  const std::string& Dir() const { return dir_; }
  // More of the broker's configuration (another listener and its settings), before Start.
  void Configure(const std::string& lines) {
    std::ofstream(dir_ + "/mosquitto.conf", std::ios::app) << lines;
  }

 private:
  bool Accepts() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port_);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  std::string dir_;
  pid_t pid_ = -1;
  int port_;
};

// Subscribes to PREFIX/# with QoS 1 in a persistent session, so what is
// published while it is away (the broker restarting) still reaches it.
class Subscriber {
 public:
  Subscriber(int port, const std::string& prefix) : topic_(prefix + "/#") {
    mosquitto_lib_init();
    client_ = mosquitto_new("flowbus-test-subscriber", false, this);
    mosquitto_connect_callback_set(client_, [](mosquitto* c, void* self, int rc) {
      if (rc == 0) mosquitto_subscribe(c, nullptr, static_cast<Subscriber*>(self)->topic_.c_str(), 1);
    });
    mosquitto_subscribe_callback_set(client_, [](mosquitto*, void* self, int, int, const int*) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->subscribed_ = true;
    });
    mosquitto_message_callback_set(client_, [](mosquitto*, void* self, const mosquitto_message* m) {
      auto* s = static_cast<Subscriber*>(self);
      std::lock_guard lock(s->mutex_);
      s->messages_.emplace_back(m->topic, std::string(static_cast<const char*>(m->payload),
                                                      static_cast<std::size_t>(m->payloadlen)));
    });
    mosquitto_reconnect_delay_set(client_, 1, 1, false);
    EXPECT_EQ(mosquitto_connect(client_, "127.0.0.1", port, 30), MOSQ_ERR_SUCCESS);
    mosquitto_loop_start(client_);
    EXPECT_TRUE(WaitFor([this] {
      std::lock_guard lock(mutex_);
      return subscribed_;
    }));
  }
  ~Subscriber() {
    mosquitto_disconnect(client_);
    mosquitto_loop_stop(client_, false);
    mosquitto_destroy(client_);
  }
  std::vector<std::pair<std::string, std::string>> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::string topic_;
  mosquitto* client_ = nullptr;
  mutable std::mutex mutex_;
  bool subscribed_ = false;
  std::vector<std::pair<std::string, std::string>> messages_;
};

// A host on 127.0.0.1 that drops connection requests, as a firewall or a
// host that is down does: a listener with the shortest queue, filled by
// connections it never accepts, so the kernel drops the next ones' SYNs and
// their connects stay in progress for minutes.
class SilentListener {
 public:
  // On 127.0.0.1 at a free port, or at `host` (another loopback address) and `port`.
  explicit SilentListener(const char* host = "127.0.0.1", int port = 0)
      : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address = Loopback(port);
    EXPECT_EQ(::inet_pton(AF_INET, host, &address.sin_addr), 1);
    host_ = address.sin_addr;
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 0), 0);
    EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    // Connections are made until one is left unanswered: the queue is full.
    for (bool answered = true; answered && fillers_.size() < 8;) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      sockaddr_in to = Loopback(port_);
      to.sin_addr = host_;
      const bool started =
          ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS;
      EXPECT_TRUE(started);
      pollfd connected{fd, POLLOUT, 0};
      answered = ::poll(&connected, 1, 2000) == 1;
      if (answered)
        fillers_.push_back(fd);
      else
        ::close(fd);
    }
    EXPECT_LT(fillers_.size(), 8u) << "the listener's queue did not fill";
  }
  ~SilentListener() {
    for (const int fd : fillers_) ::close(fd);
    ::close(listener_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  int Port() const { return port_; }

  // How many connects to this host are in progress (SYN sent, no answer).
  int ConnectsInProgress() const {
    std::ostringstream remote;
    remote << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << host_.s_addr << ":"
           << std::hex << std::setw(4) << std::setfill('0') << port_;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    int count = 0;
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, peer, state;
      fields >> slot >> local >> peer >> state;
      if (peer == remote.str() && state == "02") ++count;  // 02: SYN_SENT
    }
    return count;
  }

 private:
  int listener_;
  in_addr host_{};
  int port_ = 0;
  std::vector<int> fillers_;
};

// Throwaway certificates in `dir`, made by openssl: a CA (ca.pem), another CA
// nobody used (other-ca.pem), the broker's certificate for the name localhost
// only (server.pem, server.key) and a client's (client.pem, client.key), both
// from the CA.
inline void MakeCertificates(const std::string& dir) {
  const std::string script =
      "cd '" + dir +
      "' && exec >openssl.log 2>&1 && "
      "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1; } && "
      "key ca.key && openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=flowbus-test-ca && "
      "key other.key && openssl req -x509 -new -key other.key -out other-ca.pem -days 2 -subj /CN=other && "
      "printf 'subjectAltName=DNS:localhost\\n' > server.ext && "
      "printf 'extendedKeyUsage=clientAuth\\n' > client.ext && "
      "for who in server client; do key $who.key && "
      "openssl req -new -key $who.key -out $who.csr -subj /CN=flowbus-test-$who && "
      "openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile $who.ext "
      "-out $who.pem || exit 1; done";
  ASSERT_EQ(std::system(script.c_str()), 0) << "see " << dir << "/openssl.log";
}

}  // namespace flowbus::testing
