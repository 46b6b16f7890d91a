// The devices present, their names and the name stored for a choice.

#include <gtest/gtest.h>

#include "serialports/DeviceList.h"
#include "tests/serialports/TempTree.h"

namespace serialports_test {
namespace {

using serialports::DeviceInfo;
using serialports::FindDevice;
using serialports::ListSystemDevices;
using serialports::StableName;

class DeviceListTest : public ::testing::Test {
 protected:
  TempTree tree;
  QString node = tree.Write(QStringLiteral("dev/ttyUSB0"));
  QString byId = tree.Link(QStringLiteral("dev/serial/by-id/usb-Maker_UART_A10K3XYZ-if00-port0"), node);
  QString otherNode = tree.Write(QStringLiteral("dev/ttyACM0"));
  QList<DeviceInfo> devices = {
      {node,
       QStringLiteral("USB UART"),
       QStringLiteral("Maker"),
       QStringLiteral("A10K3XYZ"),
       0x0403,
       0x6001,
       {byId}},
      {otherNode, {}, {}, {}, {}, {}, {}},
  };
};

TEST_F(DeviceListTest, ADeviceIsFoundByItsNodeAnyLinkToItOrItsByIdName) {
  const QString ownLink = tree.Link(QStringLiteral("home/adapter"), byId);
  for (const QString& path : {node, byId, ownLink}) {
    const DeviceInfo* found = FindDevice(path, devices);
    ASSERT_NE(found, nullptr) << path.toStdString();
    EXPECT_EQ(found->path, node);
  }
  EXPECT_EQ(FindDevice(tree.Path(QStringLiteral("dev/ttyUSB9")), devices), nullptr);
  EXPECT_EQ(FindDevice(QString(), devices), nullptr);
}

TEST_F(DeviceListTest, TheStoredNameIsTheByIdNameWhereTheDeviceHasOne) {
  EXPECT_EQ(StableName(node, devices), byId);
  EXPECT_EQ(StableName(byId, devices), byId);
  EXPECT_EQ(StableName(otherNode, devices), otherNode);  // no serial number, no by-id name
  const QString gone = tree.Path(QStringLiteral("dev/serial/by-id/usb-unplugged"));
  EXPECT_EQ(StableName(gone, devices), gone);
}

TEST_F(DeviceListTest, LabelsSayWhatTheUserRecognises) {
  EXPECT_EQ(devices[0].Label(), QStringLiteral("USB UART (A10K3XYZ)"));
  EXPECT_EQ(devices[1].Label(), otherNode);
  DeviceInfo noSerial = devices[0];
  noSerial.serialNumber.clear();
  EXPECT_EQ(noSerial.Label(), QStringLiteral("USB UART"));
}

TEST_F(DeviceListTest, TheSystemListCarriesTheByIdLinks) {
  const QList<DeviceInfo> listed = ListSystemDevices(tree.Path(QStringLiteral("dev/serial/by-id")));
  const DeviceInfo* found = FindDevice(byId, listed);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, QFileInfo(node).canonicalFilePath());
  EXPECT_EQ(found->byIdPaths, QStringList{byId});
  EXPECT_EQ(found->StablePath(), byId);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace serialports_test
