/*
 * Starts bussim as a child process with its standard output and error on one pipe, gathers that
 * output into messages_ as it is read, and stops the child with a bounded wait. WaitFor reads the
 * pipe in chunks until the text appears, and Stop reaps the child and then drains what is left in
 * the pipe, so Messages holds the whole output afterwards. BusDirectory makes a temporary
 * directory holding the device file, points COMPORT_COM1 at the link inside it, and starts bussim
 * told to serve that file on that link.
 */
#include "tests/support/Bussim.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {

Bussim::Bussim(std::vector<std::string> arguments) {
  // The program path becomes argv[0]; argv points into the strings of `arguments`, which live
  // until the end of this constructor, after posix_spawn returns.
  arguments.insert(arguments.begin(), BUSSIM_PATH);
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child except as the dup2 copies on descriptors 1 and
  // 2. If the pipe or the spawn fails, pid_ is -1, so WaitFor eventually gives up and Stop returns
  // -1.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  output_ = out[0];
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
  // The parent's write end is closed right after this, so a read returns 0 once the child and its
  // copies of the pipe are gone.
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
}

Bussim::~Bussim() {
  Stop(SIGTERM);
  if (output_ >= 0) ::close(output_);
}

bool Bussim::ReadMessages(int timeoutMs) {
  pollfd fd{output_, POLLIN, 0};
  // Zero from poll is a timeout and a negative value an error; either ends reading with false.
  if (::poll(&fd, 1, timeoutMs) <= 0) return false;
  char chunk[512];
  const ssize_t n = ::read(output_, chunk, sizeof chunk);
  // A read of 0 means end of file: every write end has been closed.
  if (n <= 0) return false;
  messages_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

void Bussim::CloseMessages() {
  if (output_ >= 0) ::close(output_);
  output_ = -1;
}

bool Bussim::WaitFor(const std::string& text) {
  while (messages_.find(text) == std::string::npos) {
    // The text may arrive split across chunks, so each check searches everything gathered so far.
    if (output_ < 0 || !ReadMessages(kBussimWaitMs)) return false;
  }
  return true;
}

int Bussim::Stop(int signal) {
  if (pid_ <= 0) return -1;
  // Signal 0 sends nothing and only waits, for a child expected to end by itself.
  if (signal != 0) ::kill(pid_, signal);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBussimWaitMs);
  // Checks every 10 ms without blocking; after kBussimWaitMs (20 s) the child is killed and waited
  // for.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  // Drains what the child wrote before it ended without waiting: ReadMessages(0) returns false
  // once the pipe is empty or closed.
  while (output_ >= 0 && ReadMessages(0)) {
  }
  // For example, exit(3) gives 3, and an end by SIGTERM (15) gives 143.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

BusDirectory::BusDirectory(const std::string& devices) {
  std::string pattern = (std::filesystem::temp_directory_path() / "bussim-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place; if it fails, dir_ stays empty and the destructor removes
  // nothing.
  if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
  std::ofstream(Devices()) << devices;
  ::setenv("COMPORT_COM1", Link().c_str(), 1);
}

BusDirectory::~BusDirectory() {
  ::unsetenv("COMPORT_COM1");
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<Bussim> BusDirectory::Start(std::vector<std::string> more) const {
  // The link and device file always come first, and any extra arguments follow them.
  std::vector<std::string> arguments{"--link", Link().string(), "--devices", Devices().string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return std::make_unique<Bussim>(std::move(arguments));
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace test_support
