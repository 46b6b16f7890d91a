// flowbus watch as the service runs it, against bussim on a pseudo-terminal
// in real time: a CSV file or status file that cannot be written at the start
// leaves the watch reading (exit status 2 would stop the service for good),
// the rows reach the file once its folder appears, and every refusal carries
// the journal's error priority when standard error is the journal.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/flowbus/MqttBroker.h"
#include "tests/support/Bussim.h"

extern char** environ;

namespace flowbus {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr auto kPatience = std::chrono::seconds(120);  // generous: the machine may be loaded

// flowbus started with `arguments`, its standard output and error going to
// files, with standard error as the journal's stream when asked.
class Flowbus {
 public:
  Flowbus(const fs::path& dir, std::vector<std::string> arguments, bool journal)
      : out_(dir / "out"), err_(dir / "err") {
    std::ofstream(out_).close();
    std::ofstream(err_).close();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("JOURNAL_STREAM=", 0) != 0) env.emplace_back(*e);
    if (journal) {
      struct stat st {};
      ::stat(err_.c_str(), &st);
      env.push_back("JOURNAL_STREAM=" + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    }
    arguments.insert(arguments.begin(), FLOWBUS_PATH);
    std::vector<char*> argv, envp;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_APPEND, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_.c_str(), O_WRONLY | O_APPEND, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Flowbus() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Flowbus(const Flowbus&) = delete;
  Flowbus& operator=(const Flowbus&) = delete;

  // The exit status, or 128 + the signal that ended it; -1 when it is still
  // running after kPatience.
  int Wait() {
    if (!Until([this] { return Ended(); })) return -1;
    return status_;
  }
  void Signal(int signal) const { ::kill(pid_, signal); }
  std::string Out() const { return test_support::ReadText(out_); }
  std::string Err() const { return test_support::ReadText(err_); }

  // Waits, generously, until `done` holds; false when it never did.
  bool Until(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }

 private:
  bool Ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
    return true;
  }

  fs::path out_, err_;
  pid_t pid_ = -1;
  int status_ = -1;
};

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bussim->WaitUntilServing()) << bussim->Messages(); }

  std::vector<std::string> Watch(std::vector<std::string> more) const {
    std::vector<std::string> arguments{"watch", "1", "--port", bus.Link().string(), "--format", "csv"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
  }

  test_support::BusDirectory bus{"1   bytes=00E80339300015CD5B07003207\n"};
  std::unique_ptr<test_support::Bussim> bussim = bus.Start();
};

// A folder not mounted yet, for the CSV file and for the status file: the
// meter is read all the same, the notes name each file and the cause, and a
// counted run whose rows never reached their file ends with 4, not 2.
TEST_F(ServiceTest, OutputsThatCannotBeWrittenAtTheStartLeaveTheWatchReading) {
  const std::string csv = bus.File("mnt/site1.csv").string();
  const std::string status = bus.File("run/site1.json").string();
  Flowbus flowbus(bus.File(""),
                  Watch({"--every", "1m", "--count", "1", "--csv", csv, "--status-file", status}), true);
  EXPECT_EQ(flowbus.Wait(), 4) << flowbus.Err();
  EXPECT_THAT(flowbus.Out(), HasSubstr(",1,ok,OK,50,"));
  const std::string err = flowbus.Err();
  EXPECT_THAT(err,
              HasSubstr("<3>flowbus: cannot write the CSV file '" + csv +
                        "': No such file or directory; its readings are kept and written once it opens"));
  EXPECT_THAT(err, HasSubstr("<4>flowbus: cannot write the status file '" + status +
                             "': No such file or directory; tried again after each poll"));
  EXPECT_THAT(err, HasSubstr("<3>flowbus: 1 rows could not be written to the CSV file '" + csv + "'"));
}

// Rows that never reached their file make the exit 4 also when a live broker
// took every reading: no output's success hides another's loss.
TEST_F(ServiceTest, RowsLeftUnwrittenEndWithFourAlsoWhenTheBrokerHasEveryReading) {
  testing::Broker broker;
  broker.Start();
  const std::string csv = bus.File("mnt/site1.csv").string();
  Flowbus flowbus(bus.File(""),
                  Watch({"--every", "1m", "--count", "1", "--csv", csv, "--mqtt",
                         "mqtt://127.0.0.1:" + std::to_string(broker.Port())}),
                  false);
  EXPECT_EQ(flowbus.Wait(), 4) << flowbus.Err();
  EXPECT_THAT(flowbus.Err(), HasSubstr("1 rows could not be written to the CSV file '" + csv + "'"));
  EXPECT_THAT(flowbus.Err(), Not(HasSubstr("not published")));
}

// A broker that goes away before the reading reaches it, with no spool: the
// reading is said to be unpublished and the exit is 4. A poll's fixed sleeps
// take seconds before its reading, so the broker is gone by then.
TEST_F(ServiceTest, ABrokerGoneBeforeTheEndWithNoSpoolEndsWithFour) {
  testing::Broker broker;
  broker.Start();
  const std::string url = "mqtt://127.0.0.1:" + std::to_string(broker.Port());
  Flowbus flowbus(bus.File(""), Watch({"--every", "1m", "--count", "1", "--mqtt", url}), false);
  ASSERT_TRUE(flowbus.Until([&] { return flowbus.Err().find("MQTT: connected") != std::string::npos; }))
      << flowbus.Err();
  broker.Stop();
  EXPECT_EQ(flowbus.Wait(), 4) << flowbus.Err();
  EXPECT_THAT(flowbus.Out(), HasSubstr(",1,ok,OK,50,"));
  EXPECT_THAT(flowbus.Err(), HasSubstr("MQTT: 1 readings were not published"));
}

// The rows of the polls before the folder appeared reach the file, in order,
// once it is there; the stop then ends the watch by its signal, nothing left.
TEST_F(ServiceTest, TheKeptRowsReachTheCsvFileOnceItsFolderAppears) {
  const fs::path folder = bus.File("mnt");
  const std::string csv = (folder / "site1.csv").string();
  Flowbus flowbus(bus.File(""), Watch({"--every", "1s", "--csv", csv}), false);
  const auto rows = [](const std::string& text) {
    std::vector<std::string> found;
    for (std::size_t at = text.find('\n'); at != std::string::npos && at + 1 < text.size();
         at = text.find('\n', at + 1))
      found.push_back(text.substr(at + 1, text.find('\n', at + 1) - at - 1));
    return found;
  };
  ASSERT_TRUE(flowbus.Until([&] { return !rows(flowbus.Out()).empty(); })) << flowbus.Err();
  const std::string first = rows(flowbus.Out()).front();  // printed after it was kept
  EXPECT_FALSE(fs::exists(csv));
  fs::create_directories(folder);
  ASSERT_TRUE(flowbus.Until([&] { return rows(test_support::ReadText(csv)).size() >= 2; })) << flowbus.Err();
  flowbus.Signal(SIGTERM);
  EXPECT_EQ(flowbus.Wait(), 128 + SIGTERM) << flowbus.Err();
  const std::string file = test_support::ReadText(csv);
  EXPECT_EQ(rows(file).front(), first) << file;
  EXPECT_THAT(flowbus.Err(), HasSubstr("the CSV file '" + csv + "' takes rows again"));
  EXPECT_THAT(flowbus.Err(), Not(HasSubstr("could not be written")));
}

// What no restart mends ends with 2, one line, with the error priority in the
// journal and byte for byte as before on a terminal or in a file.
TEST_F(ServiceTest, RefusalsCarryTheErrorPriorityWhenStandardErrorIsTheJournal) {
  const fs::path config = bus.File("site1.conf");
  std::ofstream(config) << "addresses = 1\nevery = 10m\n\nbogus = 1\n";
  std::ofstream(bus.File("other.csv")) << "date,value\n";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string line;
  } cases[] = {
      {"an unknown key",
       {"watch", "--config", config.string()},
       "flowbus: " + config.string() + ":4: unknown key 'bogus' (the keys are the watch's long options)\n"},
      {"a CSV file of other columns", Watch({"--every", "1m", "--csv", bus.File("other.csv").string()}),
       "flowbus: the CSV file '" + bus.File("other.csv").string() +
           "' has other columns than flowbus writes without --raw; give another file\n"},
      {"a credentials file that is not there",
       Watch({"--every", "1m", "--mqtt", "mqtt://127.0.0.1:1", "--mqtt-credentials",
              bus.File("site1.credentials").string()}),
       "flowbus: cannot read the MQTT credentials file '" + bus.File("site1.credentials").string() +
           "': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool journal : {false, true}) {
      Flowbus flowbus(bus.File(""), c.arguments, journal);
      EXPECT_EQ(flowbus.Wait(), 2);
      EXPECT_EQ(flowbus.Err(), (journal ? "<3>" : "") + c.line);
    }
  }
}

}  // namespace
}  // namespace flowbus
