// Why a port did not open: the kind of failure, who holds the device, the texts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/oscalls/Types.h"
#include "serialports/FailureTexts.h"
#include "serialports/OpenFailure.h"
#include "tests/support/Deadline.h"
#include "tests/support/SerialDevices.h"

namespace serialports_test {
namespace {

using serialports::DescribeOpenFailure;
using serialports::FailureKind;
using serialports::FindHolder;
using serialports::Holder;
using serialports::OpenFailure;
using serialports::Origin;
using serialports::PortChoices;

// Tests how serialports explains a port that did not open. DescribeOpenFailure turns a system code
// into a FailureKind and records the COM number, the device path and where that path came from.
// FindHolder looks for whoever holds the device, first through lock files in the given lock
// directories and then through the fd links under a proc directory. LockDirectories gives the
// order those directories are searched in, and RussianText and EnglishText build the messages from
// a failure. Most tests use a fake tree from test_support::SerialDevices; two use the real /proc.
TEST(OpenFailure, TheSystemCodeTellsTheKind) {
  test_support::TempTree tree;
  PortChoices choices(tree.Path(QStringLiteral("ports.conf")));
  choices.Store(2, QStringLiteral("/dev/serial/by-id/usb-gone"));
  // With no COMPORT_COM2 set, the path must come from the stored choice, which is why each case
  // expects Origin::Stored.
  unsetenv("COMPORT_COM2");
  const struct {
    std::uint32_t code;
    FailureKind kind;
  } cases[] = {
      {win::ERROR_ACCESS_DENIED, FailureKind::AccessDenied},
      {win::ERROR_SHARING_VIOLATION, FailureKind::Busy},
      {win::ERROR_FILE_NOT_FOUND, FailureKind::Missing},
      {win::ERROR_NOT_SUPPORTED, FailureKind::NotSerialPort},
      {win::ERROR_NOT_READY, FailureKind::NoPortBehind},
      {win::ERROR_GEN_FAILURE, FailureKind::Other},
  };
  // Only kind and systemCode depend on the code; the port, the path and the origin stay the same
  // for every case.
  for (const auto& c : cases) {
    const OpenFailure failure = DescribeOpenFailure(2, c.code, choices);
    EXPECT_EQ(failure.kind, c.kind) << c.code;
    EXPECT_EQ(failure.comNumber, 2);
    EXPECT_EQ(failure.devicePath, QStringLiteral("/dev/serial/by-id/usb-gone"));
    EXPECT_EQ(failure.origin, Origin::Stored);
    EXPECT_EQ(failure.systemCode, c.code);
  }
}

// proc and the lock directory lie inside the temporary tree, so FindHolder reads only what a test
// writes there.
class HolderTest : public ::testing::Test, protected test_support::SerialDevices {
 protected:
  QString proc = tree.Path(QStringLiteral("proc"));
  QStringList locks = {tree.Path(QStringLiteral("run/lock"))};
};

TEST_F(HolderTest, ALiveLockFileNamesTheHolder) {
  tree.Write(QStringLiteral("proc/4242/comm"), "terminal-a\n");
  tree.Write(QStringLiteral("proc/77/comm"), "other\n");
  // pid 77 also holds the node, yet 4242 is expected, which proves that the lock file decides
  // before the open files are looked at.
  tree.Link(QStringLiteral("proc/77/fd/3"), node);  // the lock file is asked first
  // Four bytes in the machine's own byte order, the third form of lock content.
  const std::int32_t binary = 4242;
  // As we write it, with the program and host on lines of their own, and as a binary int.
  for (const QByteArray& content : {QByteArray("      4242\n"), QByteArray("4242\nterminal-a\nhost1\n"),
                                    QByteArray(reinterpret_cast<const char*>(&binary), sizeof binary)}) {
    // The lock is named after the device node, although FindHolder is given the by-id link.
    tree.Write(QStringLiteral("run/lock/LCK..ttyUSB0"), content);
    const Holder holder = FindHolder(byId, proc, locks);
    EXPECT_EQ(holder.program, QStringLiteral("terminal-a")) << content.toStdString();
    EXPECT_EQ(holder.pid, 4242);
  }
}

// A lock file that is no regular file, or one that cannot be read, holds the
// port by itself: it is named, and looking at it does not block.
TEST_F(HolderTest, ALockFileThatHoldsThePortByItselfIsNamed) {
  // A FIFO with no writer would block a plain open for reading, and a directory cannot be read as
  // a file; both must still come back quickly.
  const QString lock = tree.Path(QStringLiteral("run/lock/LCK..ttyUSB0"));
  ASSERT_TRUE(QDir().mkpath(locks.front()));
  const struct {
    const char* name;
    std::function<bool()> make;
  } cases[] = {
      {"a FIFO", [&] { return mkfifo(lock.toLocal8Bit().constData(), 0666) == 0; }},
      {"a directory", [&] { return QDir().mkpath(lock); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    {
      // Fails the test if the lookup takes longer than 20 seconds, so a blocking read shows up as
      // a failure and not as a hang.
      test_support::Deadline deadline(std::string("the holder lookup with ") + c.name,
                                      std::chrono::seconds(20));
      const Holder holder = FindHolder(byId, proc, locks);
      // No process can be named, so the lock file itself is reported as the holder.
      EXPECT_TRUE(holder.program.isEmpty());
      EXPECT_EQ(holder.lockFile, lock);
    }
    // The lock path is cleared so that the next case can create its own kind of file there; a
    // directory needs recursive removal.
    ASSERT_TRUE(QFileInfo(lock).isDir() ? QDir(lock).removeRecursively() : QFile::remove(lock));
  }
}

TEST(LockDirectories, TheDirectoryOfTheLockVariableIsSearchedFirst) {
  setenv("COMPORT_LOCK_DIR", "/tmp/site-locks", 1);
  const QStringList withVariable = serialports::LockDirectories();
  // The variable is unset straight after the call, before any expectation, so a failing check
  // cannot leave it set for later tests.
  unsetenv("COMPORT_LOCK_DIR");
  EXPECT_EQ(withVariable.value(0), QStringLiteral("/tmp/site-locks"));
  EXPECT_TRUE(withVariable.contains(QStringLiteral("/run/lock")));
  // Without the variable its directory drops out of the list, while /run/lock stays in it.
  EXPECT_FALSE(serialports::LockDirectories().contains(QStringLiteral("/tmp/site-locks")));
}

TEST_F(HolderTest, WithAStaleLockFileTheOpenFilesTell) {
  // No proc entry exists for 4242, so the lock is stale and the search goes on to the fd links.
  tree.Write(QStringLiteral("run/lock/LCK..ttyUSB0"), "      4242\n");  // no such process
  tree.Write(QStringLiteral("proc/77/comm"), "logger\n");
  // fd 0 leads to another file and must be skipped; fd 5 leads to the node and names pid 77.
  tree.Link(QStringLiteral("proc/77/fd/0"), tree.Write(QStringLiteral("dev/null")));
  tree.Link(QStringLiteral("proc/77/fd/5"), node);
  const Holder holder = FindHolder(byId, proc, locks);
  EXPECT_EQ(holder.program, QStringLiteral("logger"));
  EXPECT_EQ(holder.pid, 77);
}

TEST_F(HolderTest, NobodyFoundLeavesTheHolderEmpty) {
  tree.Write(QStringLiteral("proc/77/comm"), "logger\n");
  // The only open file is a different device, so no holder is found.
  tree.Link(QStringLiteral("proc/77/fd/5"), tree.Write(QStringLiteral("dev/ttyUSB1")));
  EXPECT_TRUE(FindHolder(byId, proc, locks).program.isEmpty());
}

TEST_F(HolderTest, TheRealProcFindsThisProcess) {
  // Keeping the node open makes this process its holder as seen in the real /proc.
  QFile held(node);
  ASSERT_TRUE(held.open(QIODevice::ReadOnly));
  const Holder holder = FindHolder(byId);
  EXPECT_EQ(holder.pid, QCoreApplication::applicationPid());
  EXPECT_FALSE(holder.program.isEmpty());
}

// A simulator holds both sides of its pseudo-terminal: it is the line, not a
// program taking the answers, so only another process holding the terminal is named.
TEST(Holder, TheOtherEndOfAPseudoTerminalIsNoHolder) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  // This process holds both the master and the slave of the pseudo-terminal, so no holder is
  // expected yet.
  const std::string slaveName = ::ptsname(master);
  const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  const QString slavePath = QString::fromStdString(slaveName);
  EXPECT_EQ(FindHolder(slavePath).pid, 0);

  // The child blocks on this pipe until the parent closes the write end, so it keeps the slave
  // open for as long as the check takes.
  int release[2];
  ASSERT_EQ(::pipe(release), 0);
  const pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {  // holds the terminal, not its master, until the pipe closes
    ::close(master);
    ::close(release[1]);
    char byte;
    // Returns at end of file once the parent closes release[1].
    [[maybe_unused]] const auto n = ::read(release[0], &byte, 1);
    ::_exit(0);
  }
  ::close(release[0]);
  // The child holds the slave without the master, so it is named as the holder.
  EXPECT_EQ(FindHolder(slavePath).pid, reader);
  ::close(release[1]);
  ::waitpid(reader, nullptr, 0);
  ::close(slave);
  ::close(master);
}

// Each text names the port and the device and says what to do.
TEST(FailureTexts, NameThePortTheDeviceTheCauseAndTheFix) {
  // One failure is reused for every case; only kind, holder and systemCode change inside the loop.
  OpenFailure failure;
  failure.comNumber = 2;
  failure.devicePath = QStringLiteral("/dev/ttyUSB0");
  failure.origin = Origin::Stored;
  const struct {
    FailureKind kind;
    // Holders are written as program, pid and lock file, in that order.
    Holder holder;
    QString russian, english;
  } cases[] = {
      {FailureKind::AccessDenied, {}, QStringLiteral("dialout"), QStringLiteral("dialout")},
      {FailureKind::Busy,
       {QStringLiteral("terminal-a"), 4242, {}},
       QStringLiteral("terminal-a (pid 4242)"),
       QStringLiteral("terminal-a (pid 4242)")},
      {FailureKind::Busy,  // a name with a % sign is shown as it is
       {QStringLiteral("tool%1"), 77, {}},
       QStringLiteral("tool%1 (pid 77)"),
       QStringLiteral("tool%1 (pid 77)")},
      {FailureKind::Busy,
       {{}, 0, QStringLiteral("/run/lock/LCK..ttyUSB0")},
       QStringLiteral("файл блокировки /run/lock/LCK..ttyUSB0"),
       QStringLiteral("lock file /run/lock/LCK..ttyUSB0")},
      {FailureKind::Busy, {}, QStringLiteral("занят другой программой"), QStringLiteral("another program")},
      {FailureKind::Missing, {}, QStringLiteral("Адаптер отключён"), QStringLiteral("unplugged")},
      {FailureKind::NotSerialPort,
       {},
       QStringLiteral("не последовательный порт. Выберите устройство адаптера: меню «Порт» → «Выбрать "
                      "устройство…»."),
       QStringLiteral("not a serial port. Choose the adapter's device: --port PATH")},
      {FailureKind::NoPortBehind,
       {},
       QStringLiteral("нет последовательного порта (так бывает с /dev/ttyS0 на компьютере без COM-порта). "
                      "Выберите устройство адаптера: меню «Порт» → «Выбрать устройство…»."),
       QStringLiteral("no serial port behind this device")},
      {FailureKind::Other, {}, QStringLiteral("код 31"), QStringLiteral("error 31")},
  };
  for (const auto& c : cases) {
    failure.kind = c.kind;
    failure.holder = c.holder;
    // Code 31 is the one the Other case expects to see in both texts.
    failure.systemCode = 31;
    for (const QString& text : {serialports::RussianText(failure), serialports::EnglishText(failure)}) {
      // Both languages must name the COM port together with its device path.
      EXPECT_TRUE(text.contains(QStringLiteral("COM2 (/dev/ttyUSB0)"))) << text.toStdString();
    }
    EXPECT_TRUE(serialports::RussianText(failure).contains(c.russian))
        << serialports::RussianText(failure).toStdString();
    EXPECT_TRUE(serialports::EnglishText(failure).contains(c.english))
        << serialports::EnglishText(failure).toStdString();
  }

  failure.kind = FailureKind::Missing;
  // When the path comes from the environment, the text points at COMPORT_COM2.
  failure.origin = Origin::Environment;
  EXPECT_TRUE(serialports::RussianText(failure).contains(QStringLiteral("COMPORT_COM2")));
  failure.kind = FailureKind::NotSerialPort;  // the variable is what to correct, not the menu
  EXPECT_TRUE(
      serialports::RussianText(failure).contains(QStringLiteral("переменной COMPORT_COM2: исправьте её")));
  EXPECT_FALSE(serialports::RussianText(failure).contains(QStringLiteral("Выбрать устройство")));
  EXPECT_TRUE(serialports::EnglishText(failure).contains(QStringLiteral("comes from COMPORT_COM2")));
  // An empty path from the environment means the variable is set but empty, and both texts say so.
  failure.devicePath.clear();
  EXPECT_TRUE(serialports::RussianText(failure).contains(QStringLiteral("COMPORT_COM2 задана пустой")));
  EXPECT_TRUE(serialports::EnglishText(failure).contains(QStringLiteral("COMPORT_COM2 is set but empty")));
  // An unreadable settings file is reported at the very start of the text, ahead of the kind of
  // failure.
  failure.settingsError = QStringLiteral("/home/u/.config/flowbus/ports.conf: Permission denied");
  failure.origin = Origin::Stored;
  EXPECT_TRUE(serialports::RussianText(failure).startsWith(QStringLiteral(
      "Порт COM2 не открылся: выбор устройств не прочитан (/home/u/.config/flowbus/ports.conf: "
      "Permission denied).")));
  EXPECT_TRUE(serialports::EnglishText(failure).contains(QStringLiteral("could not be read (/home/u/")));
}

}  // namespace
}  // namespace serialports_test
