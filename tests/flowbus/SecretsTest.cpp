// Secret files: systemd's copy read in place of the file named when it was
// handed over, a warning for a file others may read, and a refusal that
// says why a file could not be read.

#include <gmock/gmock.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "flowbus/mqtt/MqttSettings.h"
#include "flowbus/os/Secrets.h"
#include "tests/flowbus/Unprivileged.h"

namespace flowbus {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("flowbus-secrets-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "etc");
    fs::create_directories(dir / "handed");
    // Reachable by the unprivileged user of the permission cases.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    unsetenv("CREDENTIALS_DIRECTORY");
    unsetenv("FLOWBUS_MQTT_USERNAME");
    unsetenv("FLOWBUS_MQTT_PASSWORD");
  }
  void TearDown() override {
    unsetenv("CREDENTIALS_DIRECTORY");
    fs::remove_all(dir);
  }
  std::string Write(const fs::path& path, const std::string& text, mode_t mode = 0600) const {
    std::ofstream(path) << text;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path.string();
  }
  static std::string UserOf(const std::string& credentialsFile) {
    auto loaded = mqtt::LoadCredentials(credentialsFile);
    if (auto* why = std::get_if<std::string>(&loaded)) return "refused: " + *why;
    return std::get<std::optional<mqtt::Credentials>>(loaded).value_or(mqtt::Credentials{}).username;
  }

  fs::path dir;
};

TEST_F(SecretsTest, SystemdsCopyIsReadWhenOneWasHandedOverUnderTheFilesName) {
  const std::string named = (dir / "etc" / "site1.credentials").string();
  const std::string handed = (dir / "handed").string();
  Write(dir / "handed" / "site1.credentials", "username=handed\n");
  Write(dir / "handed" / "empty.credentials", "");
  Write(dir / "handed" / "dash.credentials", "-");  // the unit's stand-in for none
  fs::create_directories(dir / "handed" / "folder.credentials");
  const struct {
    const char* name;
    std::string named, credentialsDirectory, expected;
  } cases[] = {
      {"no directory", named, "", named},
      {"the file handed over", named, handed, handed + "/site1.credentials"},
      {"an empty one: nothing handed over", (dir / "etc" / "empty.credentials").string(), handed,
       (dir / "etc" / "empty.credentials").string()},
      {"a dash: nothing handed over", (dir / "etc" / "dash.credentials").string(), handed,
       (dir / "etc" / "dash.credentials").string()},
      {"another name", (dir / "etc" / "site2.credentials").string(), handed,
       (dir / "etc" / "site2.credentials").string()},
      {"a folder of that name", (dir / "etc" / "folder.credentials").string(), handed,
       (dir / "etc" / "folder.credentials").string()},
      {"a relative name", "site1.credentials", handed, handed + "/site1.credentials"},
  };
  for (const auto& c : cases) {
    const os::SecretFile secret = os::SecretPath(c.named, c.credentialsDirectory);
    EXPECT_EQ(secret.path, c.expected) << c.name;
    EXPECT_EQ(secret.handedOver, c.expected != c.named) << c.name;
  }

  // LoadCredentials takes the directory from the environment, as systemd sets it.
  Write(named, "username=own\n");
  Write(dir / "etc" / "empty.credentials", "username=own-of-empty\n");
  setenv("CREDENTIALS_DIRECTORY", handed.c_str(), 1);
  EXPECT_EQ(UserOf(named), "handed");
  EXPECT_EQ(UserOf((dir / "etc" / "empty.credentials").string()), "own-of-empty");
  fs::remove(named);
  EXPECT_EQ(UserOf(named), "handed") << "the file named need not be there";
  unsetenv("CREDENTIALS_DIRECTORY");
  EXPECT_THAT(UserOf(named), HasSubstr("No such file or directory"));
}

TEST_F(SecretsTest, AFileOthersMayReadEarnsAWarningOnceReadFromItsOwnPath) {
  // A group other than root's: dialout as root, else this user's own group.
  const gid_t otherGroup = ::geteuid() == 0 ? 20 : ::getegid();
  ASSERT_NE(otherGroup, 0u);
  const group* entry = ::getgrgid(otherGroup);  // NOLINT(concurrency-mt-unsafe): one thread
  const std::string groupName = entry ? entry->gr_name : std::to_string(otherGroup);
  const std::string file = (dir / "etc" / "site1.credentials").string();
  const std::string advice = "; make it readable by its owner alone (chmod 600)";
  const struct {
    const char* name;
    mode_t mode;
    gid_t gid;
    std::string warning;  // empty: none
  } cases[] = {
      {"0600", 0600, otherGroup, ""},
      {"0640, root's group", 0640, 0, ""},
      {"0640, another group", 0640, otherGroup,
       "the MQTT credentials file '" + file + "' is readable by the group '" + groupName + "'" + advice},
      {"0644", 0644, otherGroup,
       "the MQTT credentials file '" + file + "' is readable by every user of this machine" + advice},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Write(file, "username=site1\n", c.mode);
    if (::chown(file.c_str(), static_cast<uid_t>(-1), c.gid) != 0) {
      ASSERT_NE(::geteuid(), 0u);
      continue;  // only root gives a file root's group: that case runs as root
    }
    EXPECT_EQ(mqtt::ExposedSecretWarning("MQTT credentials file", file).value_or(""), c.warning);
  }
  // systemd's copy is systemd's business: no warning about the file named.
  Write(dir / "handed" / "site1.credentials", "username=site1\n");
  setenv("CREDENTIALS_DIRECTORY", (dir / "handed").c_str(), 1);
  EXPECT_FALSE(mqtt::ExposedSecretWarning("MQTT credentials file", file));
  EXPECT_FALSE(mqtt::ExposedSecretWarning("MQTT credentials file", ""));
}

// A file that is there but may not be read is still refused (a restart does
// not mend it), saying why and where a service gets it from.
TEST_F(SecretsTest, ACredentialsFileThatMayNotBeReadIsRefusedWithItsCause) {
  const std::string file = Write(dir / "etc" / "site1.credentials", "username=site1\n", 0);
  const std::string cannot =
      "refused: cannot read the MQTT credentials file '" + file + "': Permission denied";
  testing::AsUnprivileged([&] {
    EXPECT_EQ(UserOf(file), cannot +
                                " (as a service, systemd hands /etc/flowbus/NAME.credentials and NAME.key "
                                "over to flowbus; see man flowbus)");
  });
  setenv("CREDENTIALS_DIRECTORY", (dir / "handed").c_str(), 1);
  Write(dir / "handed" / "site1.credentials", "-\n", 0644);  // the unit's fallback, the service's to read
  testing::AsUnprivileged([&] {
    EXPECT_EQ(UserOf(file),
              cannot +
                  ", and systemd handed no credential 'site1.credentials' over in its place (the "
                  "unit hands /etc/flowbus/NAME.credentials and NAME.key over; see man flowbus)");
  });
  Write(dir / "handed" / "site1.credentials", "username=handed\n", 0644);  // the service's to read
  testing::AsUnprivileged([&] { EXPECT_EQ(UserOf(file), "handed"); });
  fs::remove(file);
  EXPECT_THAT(UserOf((dir / "etc" / "site2.credentials").string()),
              ::testing::EndsWith("': No such file or directory"));  // not there to read: no hint
}

}  // namespace
}  // namespace flowbus
