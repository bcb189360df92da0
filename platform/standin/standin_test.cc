// The stand-in's ACL query and mount-point test, on real files, real ACL
// entries and real mounts in the sandbox.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/platform/platform.h"
#include "standin_internal.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace {

// What CheckACLPerm answers: at least one bit of `perm` is granted.
bool Granted(const char* path, int perm) {
  int granted = 0;
  return QUENACLPermGet(path, &granted) >= 0 && (perm & granted) != 0;
}

class Standin : public test::PackagesFolderTest {};

TEST(StandinArguments, NullAndEmptyArguments) {
  int granted = 0;
  EXPECT_LT(QUENACLPermGet("", &granted), 0);
  EXPECT_LT(QUENACLPermGet(nullptr, &granted), 0);
  EXPECT_LT(QUENACLPermGet("/", nullptr), 0);
  EXPECT_LE(QUENFSDirIsMntPoint(""), 0);
  EXPECT_LE(QUENFSDirIsMntPoint(nullptr), 0);
}

TEST_F(Standin, AclPermissions) {
  WriteFile("/var/packages/r", "");
  WriteFile("/var/packages/rw", "");
  WriteFile("/var/packages/none", "");
  ASSERT_EQ(chmod("r", 0444), 0);
  ASSERT_EQ(chmod("rw", 0666), 0);
  ASSERT_EQ(chmod("none", 0000), 0);
  struct Case {
    const char* path;
    int perm;
    bool as_root, as_alice;
  };
  const std::vector<Case> cases = {
      {"r", 4, true, true},         {"r", 2, true, false},  {"r", 6, true, true},
      {"r", 1, false, false},       {"rw", 2, true, true},  {"none", 4, true, false},
      {"none", 7, true, false},     {"dir", 1, true, true}, {"r", 0, false, false},
      {"missing", 7, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Granted(c.path, c.perm), c.as_root) << "root, " << c.path << " perm " << c.perm;
  }
  test::BecomeUser(test::kAlice);
  for (const Case& c : cases) {
    EXPECT_EQ(Granted(c.path, c.perm), c.as_alice) << "alice, " << c.path << " perm " << c.perm;
  }
  test::ResetToRoot();

  // An ACL entry grants alice what the mode bits deny.
  if (system("command -v setfacl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setfacl is missing (Debian's acl package): the ACL entry's grant is untested";
  }
  ASSERT_EQ(system("setfacl -m u:alice:rw /var/packages/none"), 0);
  test::BecomeUser(test::kAlice);
  EXPECT_TRUE(Granted("none", 2));
  EXPECT_FALSE(Granted("none", 1));
  test::BecomeUser(test::kBob);
  EXPECT_FALSE(Granted("none", 6));
}

TEST_F(Standin, MountPoints) {
  ASSERT_EQ(mkdir("mnt", 0755), 0);
  EXPECT_EQ(QUENFSDirIsMntPoint("/var/packages/mnt"), 0);
  ASSERT_EQ(mount("none", "/var/packages/mnt", "tmpfs", 0, "size=64k"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/var/packages/mnt"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/proc"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/var/packages"), 0);
  EXPECT_EQ(QUENFSDirIsMntPoint("/var/packages/dir"), 0);
  EXPECT_LT(QUENFSDirIsMntPoint("/var/packages/missing"), 0);
  ASSERT_EQ(umount("/var/packages/mnt"), 0);
}

// The mount table, for kernels whose statx does not tell mount roots: a mount
// point is found by its resolved path, octal escapes in the table decoded.
TEST_F(Standin, MountTableFallback) {
  ASSERT_EQ(mkdir("mounted", 0755), 0);
  ASSERT_EQ(mkdir("my disk", 0755), 0);
  ASSERT_EQ(mkdir("plain", 0755), 0);
  ASSERT_EQ(symlink("mounted", "link"), 0);
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 0:35 / /var/packages/mounted rw - tmpfs none rw\n"
      "41 22 0:36 / /var/packages/my\\040disk rw - tmpfs none rw\n";
  struct Case {
    const char* path;
    int answer;
  };
  for (const Case& c : {Case{"/var/packages/mounted", 1}, Case{"/var/packages/link", 1},
                        Case{"/var/packages/my disk", 1}, Case{"/var/packages/plain", 0},
                        Case{"/var/packages/my\\040disk", -1}, Case{"/var/packages/missing", -1}}) {
    SCOPED_TRACE(c.path);
    std::istringstream mountinfo(table);
    EXPECT_EQ(standin::MountTableHas(c.path, mountinfo), c.answer);
  }
}

}  // namespace
}  // namespace orvane
