// The stored choices and where COM n leads.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/oscalls/DeviceNames.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"
#include "tests/support/Deadline.h"
#include "tests/support/TempTree.h"

namespace serialports_test {
namespace {

using serialports::ApplyChoices;
using serialports::MapPort;
using serialports::Origin;
using serialports::PortChoices;

// Each test gets its own temporary tree, so the settings file starts out absent and no test sees
// another's choices.
class PortChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A COMPORT_COM1 or COMPORT_COM2 left in the runner's environment would take precedence over
    // the stored and default paths these tests check.
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
  }
  void TearDown() override {
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
    // Empties the device table that ApplyChoices fills, so the next test starts from the default
    // paths.
    win::detail::AssignComDevices({});
  }
  test_support::TempTree tree;
  // Only a path: nothing exists there until a choice is stored or a case below makes something
  // there.
  QString file = tree.Path(QStringLiteral("config/flowbus/ports.conf"));
};

TEST_F(PortChoicesTest, AChoiceStoredByOneProgramIsReadByAnother) {
  PortChoices writer(file);
  writer.Store(1, QStringLiteral("/dev/serial/by-id/usb-adapter-one"));
  writer.Store(2, QStringLiteral("/dev/ttyUSB1"));
  // A second object on the same file stands for the other program; it is const, so only reading is
  // asked of it.
  const PortChoices reader(file);
  EXPECT_EQ(reader.Stored(1), QStringLiteral("/dev/serial/by-id/usb-adapter-one"));
  EXPECT_EQ(reader.Stored(2), QStringLiteral("/dev/ttyUSB1"));
  EXPECT_EQ(reader.Stored(3), QString());
  EXPECT_EQ(reader.StoredNumbers(), (QList<int>{1, 2}));

  // An empty path removes the entry, and the reader built earlier must see that without being
  // constructed again.
  writer.Store(2, QString());  // forgotten
  EXPECT_EQ(reader.Stored(2), QString());
  EXPECT_EQ(reader.StoredNumbers(), QList<int>{1});
}

TEST_F(PortChoicesTest, TheSharedFileLiesInTheUsersConfiguration) {
  EXPECT_TRUE(PortChoices::DefaultFile().endsWith(QStringLiteral("/flowbus/ports.conf")));
  EXPECT_EQ(PortChoices().File(), PortChoices::DefaultFile());
}

TEST_F(PortChoicesTest, TheEnvironmentOverridesTheStoredChoiceWhichOverridesTheDefault) {
  PortChoices choices(file);
  // `present` exists as an empty regular file, while `missing` is never created, which the present
  // flag below must tell apart.
  const QString present = tree.Write(QStringLiteral("dev/ttyUSB0"));
  const QString missing = tree.Path(QStringLiteral("dev/serial/by-id/usb-gone"));

  auto mapping = MapPort(1, choices);
  EXPECT_EQ(mapping.origin, Origin::Default);
  // Defaults count from zero: COM1 is /dev/ttyS0, COM2 is /dev/ttyS1, and COM7 below is
  // /dev/ttyS6.
  EXPECT_EQ(mapping.path, QStringLiteral("/dev/ttyS0"));
  EXPECT_EQ(MapPort(2, choices).path, QStringLiteral("/dev/ttyS1"));

  choices.Store(1, missing);
  mapping = MapPort(1, choices);
  EXPECT_EQ(mapping.origin, Origin::Stored);
  EXPECT_EQ(mapping.path, missing);
  EXPECT_FALSE(mapping.present);

  setenv("COMPORT_COM1", present.toLocal8Bit().constData(), 1);
  mapping = MapPort(1, choices);
  EXPECT_EQ(mapping.origin, Origin::Environment);
  EXPECT_EQ(mapping.path, present);
  EXPECT_TRUE(mapping.present);
  EXPECT_EQ(mapping.stored, missing);  // still told, so a window can say what is overridden

  // A variable that is set but empty still wins: the result is no path at all, not a fall-back to
  // the stored choice.
  setenv("COMPORT_COM1", "", 1);
  mapping = MapPort(1, choices);
  EXPECT_EQ(mapping.origin, Origin::Environment);
  EXPECT_EQ(mapping.path, QString());
  EXPECT_FALSE(mapping.present);
}

TEST_F(PortChoicesTest, AppliedChoicesAreWhatThePlatformOpens) {
  PortChoices choices(file);
  choices.Store(1, QStringLiteral("/dev/serial/by-id/usb-one"));
  choices.Store(7, QStringLiteral("/dev/ttyACM0"));
  // Only stored numbers change; COM2 has no choice and keeps its default.
  ApplyChoices(choices);
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/serial/by-id/usb-one");
  EXPECT_EQ(win::detail::ComDevicePath(7), "/dev/ttyACM0");
  EXPECT_EQ(win::detail::ComDevicePath(2), "/dev/ttyS1");

  choices.Store(7, QString());
  ApplyChoices(choices);
  // Forgetting COM7 and applying again takes it back to its default, while COM1 keeps its choice.
  EXPECT_EQ(win::detail::ComDevicePath(7), "/dev/ttyS6");
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/serial/by-id/usb-one");

  // The environment is consulted when the path is looked up, so it overrides an applied choice
  // with no new ApplyChoices call.
  setenv("COMPORT_COM1", "/dev/pts/5", 1);
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/pts/5");
}

// A settings file that cannot be read is reported, read as no choice, and
// not overwritten (that would lose what it holds); looking does not block.
TEST_F(PortChoicesTest, AFileThatCannotBeReadIsReportedAndKept) {
  // Each case puts something other than a readable regular file at the settings path.
  const struct {
    const char* name;
    std::function<bool(const QString&)> make;
    int comNumber;  // one of its own: a choice that could not be written stays for the process
  } cases[] = {
      {"a directory", [](const QString& path) { return QDir().mkpath(path); }, 1},
      {"a FIFO", [](const QString& path) { return mkfifo(path.toLocal8Bit().constData(), 0600) == 0; }, 2},
  };
  // The parent directory must exist for mkfifo to succeed.
  ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make(file));
    // Opening a FIFO for reading with no writer can block, so everything below runs under a 20 s
    // bound that ends the process instead of hanging.
    test_support::Deadline deadline(std::string("the choices in ") + c.name, std::chrono::seconds(20));
    PortChoices choices(file);
    EXPECT_TRUE(choices.ReadError().contains(file)) << choices.ReadError().toStdString();
    EXPECT_EQ(choices.Stored(c.comNumber), QString());
    QString why;
    // Storing fails, since the file cannot be written, and `why` must say why.
    EXPECT_FALSE(choices.Store(c.comNumber, QStringLiteral("/dev/ttyUSB0"), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_EQ(choices.Stored(c.comNumber), QStringLiteral("/dev/ttyUSB0"));  // for this process
    // Another COM number is not taken for the default: it opens nothing, and says why.
    const serialports::PortMapping mapping = MapPort(5, choices);
    EXPECT_EQ(mapping.path, QString());
    EXPECT_TRUE(mapping.settingsError.contains(file));
    ApplyChoices(choices);
    // No path at all for COM5, rather than its default /dev/ttyS4.
    EXPECT_EQ(win::detail::ComDevicePath(5), std::nullopt);
    EXPECT_EQ(win::detail::ComDevicePath(c.comNumber), "/dev/ttyUSB0");
    // Each case is removed the way it was made, so the next case can create its own kind of file
    // at the same path.
    EXPECT_TRUE(QFileInfo(file).isDir() ? QDir(file).removeRecursively() : QFile::remove(file));
  }
}

}  // namespace
}  // namespace serialports_test
