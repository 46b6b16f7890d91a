// flowbus's serial port: why an open failed, told for COM1 or COM2 and for a
// device path given in their place; and the program itself refusing a lock
// file that is no regular file, on a pseudo-terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "flowbus/SerialPort.h"
#include "tests/support/Deadline.h"
#include "tests/support/PtyPair.h"

extern char** environ;

namespace flowbus {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A lock directory and a settings directory of the test's own; the pty's
// lock file goes in the first.
class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.Ok());
    std::string pattern = (fs::temp_directory_path() / "flowbus-port-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    directory = pattern;
    fs::create_directories(directory / "locks");
    setenv("COMPORT_LOCK_DIR", (directory / "locks").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (directory / "config").c_str(), 1);  // no stored choice of the user
    lockPath = directory / "locks" / ("LCK.." + fs::path(pty.TerminalPath()).filename().string());
  }
  void TearDown() override {
    unsetenv("COMPORT_LOCK_DIR");
    unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(directory);
  }

  // What the port says after an open that failed.
  static std::string FailureOf(const std::string& portName) {
    SerialPort port(portName);
    port.Link().SetComNumber(port.ComNumber());
    port.Link().SetOpen(true);
    EXPECT_FALSE(port.Link().Open()) << portName;
    port.Link().SetOpen(false);
    return port.OpenFailure();
  }

  test_support::PtyPair pty{48};
  fs::path directory, lockPath;
};

TEST_F(SerialPortTest, OpenFailureNamesThePortTheCauseAndTheHolder) {
  const fs::path file = directory / "readings.csv";
  std::ofstream(file) << "not a port\n";
  const pid_t parent = getppid();
  std::string parentName = ReadFile("/proc/" + std::to_string(parent) + "/comm");
  parentName.erase(parentName.find_last_not_of('\n') + 1);
  const std::string pts = pty.TerminalPath();
  const struct {
    const char* name;
    std::string port;
    std::function<void()> setUp;
    std::string expected;  // the beginning of the text
  } cases[] = {
      {"a path that is no serial port", file.string(), [] {},
       file.string() + " did not open: not a serial port. Choose the adapter's device: --port PATH"},
      {"a missing path", "/nonexistent/ttyUSB9", [] {}, "/nonexistent/ttyUSB9 did not open: no such device."},
      {"COM2 from its variable", "com2", [] { setenv("COMPORT_COM2", "/nonexistent/ttyUSB9", 1); },
       "COM2 (/nonexistent/ttyUSB9) did not open: no such device. The path comes from COMPORT_COM2"},
      {"a path held by a live program's lock file", pts,
       [&] { std::ofstream(lockPath) << "  " << parent << "\nterminal-a\nhost1\n"; },
       pts + " did not open: the port is held by " + parentName + " (pid " + std::to_string(parent) + ")."},
      {"a path held by a FIFO as lock file", pts, [&] { ASSERT_EQ(mkfifo(lockPath.c_str(), 0666), 0); },
       pts + " did not open: the port is held by the lock file " + lockPath.string() + ","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    std::string text;
    {
      test_support::Deadline deadline(std::string("the open of ") + c.name, std::chrono::seconds(30));
      text = FailureOf(c.port);
    }
    EXPECT_EQ(text.substr(0, c.expected.size()), c.expected) << text;
    EXPECT_EQ(text.find("COM256"), std::string::npos) << text;
    unsetenv("COMPORT_COM2");
    fs::remove(lockPath);
  }
}

struct Outcome {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string errors;
};

// Runs flowbus with `arguments`; `whileRunning` gets its pid.
Outcome RunFlowbus(std::vector<std::string> arguments, const std::function<void(pid_t)>& whileRunning) {
  arguments.insert(arguments.begin(), FLOWBUS_PATH);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int errors[2];
  if (pipe2(errors, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, errors[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(errors[1]);
  Outcome outcome;
  if (spawned == 0) {
    whileRunning(pid);
    char chunk[256];
    ssize_t n = 0;
    while ((n = read(errors[0], chunk, sizeof chunk)) > 0)
      outcome.errors.append(chunk, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  close(errors[0]);
  return outcome;
}

// A FIFO or a directory in the lock file's place: flowbus says that the
// lock file holds the port, naming it, and ends with the port's exit status;
// a SIGTERM sent at once ends it too, wherever it is.
TEST_F(SerialPortTest, FlowbusNamesALockFileThatIsNoRegularFile) {
  const struct {
    const char* name;
    std::function<int()> make;
  } cases[] = {
      {"a FIFO", [&] { return mkfifo(lockPath.c_str(), 0666); }},
      {"a directory", [&] { return mkdir(lockPath.c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.make(), 0);
    const std::vector<std::string> read1 = {"read", "1", "--port", pty.TerminalPath()};
    {
      test_support::Deadline deadline(std::string("flowbus with ") + c.name + " as lock file",
                                      std::chrono::seconds(30));
      const Outcome refused = RunFlowbus(read1, [](pid_t) {});
      EXPECT_EQ(refused.status, 3) << refused.errors;
      EXPECT_NE(refused.errors.find("held by the lock file " + lockPath.string()), std::string::npos)
          << refused.errors;
      const Outcome stopped = RunFlowbus(read1, [](pid_t pid) { kill(pid, SIGTERM); });
      EXPECT_TRUE(stopped.status == 3 || stopped.status == 128 + SIGTERM || stopped.status == 143)
          << stopped.status << " " << stopped.errors;
    }
    fs::remove(lockPath);
  }
}

}  // namespace
}  // namespace flowbus
