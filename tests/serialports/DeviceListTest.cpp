// The devices present, their names and the name stored for a choice.

#include <gtest/gtest.h>

#include "serialports/DeviceList.h"
#include "tests/support/SerialDevices.h"

namespace serialports_test {
namespace {

using serialports::DeviceInfo;
using serialports::FindDevice;
using serialports::ListSystemDevices;
using serialports::StableName;

// Checks device lookup against the fake tree that test_support::SerialDevices sets up (tree, node,
// byId, other, gone, devices). FindDevice resolves any path that leads to a device, StableName
// chooses the name a choice is stored under, Label builds the text a user sees, and
// ListSystemDevices builds the list from a by-id directory.
class DeviceListTest : public ::testing::Test, protected test_support::SerialDevices {};

TEST_F(DeviceListTest, ADeviceIsFoundByItsNodeAnyLinkToItOrItsByIdName) {
  // A second link that points at the by-id link, so the device must still be found through a chain
  // of two links.
  const QString ownLink = tree.Link(QStringLiteral("home/adapter"), byId);
  for (const QString& path : {node, byId, ownLink}) {
    const DeviceInfo* found = FindDevice(path, devices);
    ASSERT_NE(found, nullptr) << path.toStdString();
    EXPECT_EQ(found->path, node);
  }
  // A path that names no device, and an empty path, both give null.
  EXPECT_EQ(FindDevice(tree.Path(QStringLiteral("dev/ttyUSB9")), devices), nullptr);
  EXPECT_EQ(FindDevice(QString(), devices), nullptr);
}

TEST_F(DeviceListTest, TheStoredNameIsTheByIdNameWhereTheDeviceHasOne) {
  EXPECT_EQ(StableName(node, devices), byId);
  EXPECT_EQ(StableName(byId, devices), byId);
  // other has no by-id name and gone is not in the list, so each is stored as given.
  EXPECT_EQ(StableName(other, devices), other);  // no serial number, no by-id name
  EXPECT_EQ(StableName(gone, devices), gone);
}

TEST_F(DeviceListTest, LabelsSayWhatTheUserRecognises) {
  EXPECT_EQ(devices[0].Label(), QStringLiteral("USB UART (A10K3XYZ)"));
  EXPECT_EQ(devices[1].Label(), QStringLiteral("CDC Modem"));  // no serial number
  // With no description the label falls back to the device path.
  DeviceInfo nameless = devices[1];
  nameless.description.clear();
  EXPECT_EQ(nameless.Label(), other);
}

TEST_F(DeviceListTest, TheSystemListCarriesTheByIdLinks) {
  const QList<DeviceInfo> listed = ListSystemDevices(tree.Path(QStringLiteral("dev/serial/by-id")));
  const DeviceInfo* found = FindDevice(byId, listed);
  ASSERT_NE(found, nullptr);
  // The listed path is compared with the canonical path of node, so ListSystemDevices records
  // where the by-id link really leads.
  EXPECT_EQ(found->path, QFileInfo(node).canonicalFilePath());
  EXPECT_EQ(found->byIdPaths, QStringList{byId});
  EXPECT_EQ(found->StablePath(), byId);
  // The list comes back ordered by path.
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                             [](const DeviceInfo& a, const DeviceInfo& b) { return a.path < b.path; }));
}

}  // namespace
}  // namespace serialports_test
