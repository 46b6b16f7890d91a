// The stored choices and where COM n leads.

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/oscalls/DeviceNames.h"
#include "serialports/PortChoices.h"
#include "serialports/PortMapping.h"
#include "tests/support/TempTree.h"

namespace serialports_test {
namespace {

using serialports::ApplyChoices;
using serialports::MapPort;
using serialports::Origin;
using serialports::PortChoices;

class PortChoicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
  }
  void TearDown() override {
    unsetenv("COMPORT_COM1");
    unsetenv("COMPORT_COM2");
    win::detail::AssignComDevices({});
  }
  test_support::TempTree tree;
  QString file = tree.Path(QStringLiteral("config/flowbus/ports.conf"));
};

TEST_F(PortChoicesTest, AChoiceStoredByOneProgramIsReadByAnother) {
  PortChoices writer(file);
  writer.Store(1, QStringLiteral("/dev/serial/by-id/usb-adapter-one"));
  writer.Store(2, QStringLiteral("/dev/ttyUSB1"));
  const PortChoices reader(file);
  EXPECT_EQ(reader.Stored(1), QStringLiteral("/dev/serial/by-id/usb-adapter-one"));
  EXPECT_EQ(reader.Stored(2), QStringLiteral("/dev/ttyUSB1"));
  EXPECT_EQ(reader.Stored(3), QString());
  EXPECT_EQ(reader.StoredNumbers(), (QList<int>{1, 2}));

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
  const QString present = tree.Write(QStringLiteral("dev/ttyUSB0"));
  const QString missing = tree.Path(QStringLiteral("dev/serial/by-id/usb-gone"));

  auto mapping = MapPort(1, choices);
  EXPECT_EQ(mapping.origin, Origin::Default);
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
  ApplyChoices(choices);
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/serial/by-id/usb-one");
  EXPECT_EQ(win::detail::ComDevicePath(7), "/dev/ttyACM0");
  EXPECT_EQ(win::detail::ComDevicePath(2), "/dev/ttyS1");

  choices.Store(7, QString());
  ApplyChoices(choices);
  EXPECT_EQ(win::detail::ComDevicePath(7), "/dev/ttyS6");
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/serial/by-id/usb-one");

  setenv("COMPORT_COM1", "/dev/pts/5", 1);
  EXPECT_EQ(win::detail::ComDevicePath(1), "/dev/pts/5");
}

}  // namespace
}  // namespace serialports_test
