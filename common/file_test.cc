#include "orvane/common/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/sandbox/sandbox.h"

namespace orvane {
namespace {

TEST(PathSplitting, Cases) {
  struct Case {
    std::string path, base, dir, ext;
  };
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {"/", "", "", ""},
      {"//", "", "/", ""},
      {"name", "name", "name", ""},
      {"/top", "top", "", ""},
      {"a/b/", "", "a/b", ""},
      {"/var/packages/Orvane/etc/search.data", "search.data", "/var/packages/Orvane/etc", "data"},
      {"dir.d/file", "file", "dir.d", ""},
      {"dir/.hidden", ".hidden", "dir", "hidden"},
      {"dir/trailing.", "trailing.", "dir", ""},
      {"a/archive.tar.GZ", "archive.tar.GZ", "a", "GZ"},
      {"a.b.c", "a.b.c", "a.b.c", "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Basename(c.path), c.base) << "path: " << c.path;
    EXPECT_EQ(Dirname(c.path), c.dir) << "path: " << c.path;
    EXPECT_EQ(GetFileExtension(c.path, false), c.ext) << "path: " << c.path;
  }
}

TEST(GetFileExtension, Lowering) {
  EXPECT_EQ(GetFileExtension("x/Photo.JPEG", false), "JPEG");
  EXPECT_EQ(GetFileExtension("x/Photo.JPEG", true), "jpeg");
  EXPECT_EQ(GetFileExtension("x/Mixed.Tx9\xC3\x89", true),
            "tx9\xC3\x89");  // bytes above ASCII kept
  EXPECT_EQ(GetFileExtension("DIR.EXT/NAME", true), "");
}

TEST(StringStartWith, Cases) {
  struct Case {
    std::string str, prefix;
    bool starts;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"abc", "", true},
      {"", "a", false},
      {"abc", "abc", true},
      {"abc", "abcd", false},
      {"abc", "ab", true},
      {"abc", "b", false},
      {std::string("a\0b", 3), std::string("a\0", 2), true},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StringStartWith(c.str, c.prefix), c.starts)
        << "str: " << testing::PrintToString(c.str)
        << ", prefix: " << testing::PrintToString(c.prefix);
  }
}

TEST(PathTests, EmptyPathIsNothing) {
  errno = 0;
  EXPECT_FALSE(IsFileExist(""));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(IsDirExist("", true));
  EXPECT_TRUE(IsDirExist("/", false));
  EXPECT_FALSE(CheckACLPerm("", 7));
  EXPECT_FALSE(IsMountPoint(""));
}

// Real files of every kind, in the sandbox's fresh /var/packages.
class PathTypes : public test::PackagesFolderTest {
 protected:
  void SetUp() override {
    test::PackagesFolderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(mkdir("dir/sub", 0755), 0);
    PutFile(std::string(kRoot) + "/file", "x");
    ASSERT_EQ(mkfifo("fifo", 0644), 0);
    ASSERT_EQ(symlink("file", "link_file"), 0);
    ASSERT_EQ(symlink(std::string(kRoot).append("/dir").c_str(), "link_dir"), 0);
    ASSERT_EQ(symlink("link_dir", "link_link_dir"), 0);
    ASSERT_EQ(symlink("missing", "dangling"), 0);
    ASSERT_EQ(symlink("loop_b", "loop_a"), 0);
    ASSERT_EQ(symlink("loop_a", "loop_b"), 0);
    // Relative to the current folder, not to the folder that holds the link:
    // from dir/ this points at dir/sub only when resolved there.
    ASSERT_EQ(symlink("sub", "dir/rel_sub"), 0);
  }
  static constexpr char kRoot[] = "/var/packages";
};

TEST_F(PathTypes, TypeTests) {
  struct Case {
    const char* path;
    bool file, dir, dir_followed;
  };
  const std::vector<Case> cases = {
      {"file", true, false, false},          {"dir", false, true, true},
      {"dir/", false, true, true},           {"fifo", false, false, false},
      {"/dev/null", false, false, false},    {"/dev/log", false, false, false},
      {"link_file", false, false, false},    {"link_dir", false, false, true},
      {"link_link_dir", false, false, true}, {"dangling", false, false, false},
      {"loop_a", false, false, false},       {"missing", false, false, false},
      {"dir/rel_sub", false, false, false},  {"/", false, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsFileExist(c.path), c.file) << c.path;
    EXPECT_EQ(IsDirExist(c.path, false), c.dir) << c.path;
    EXPECT_EQ(IsDirExist(c.path, true), c.dir_followed) << c.path;
  }
  // The relative target "sub" names a directory once the current folder
  // holds one of that name.
  ASSERT_EQ(chdir("dir"), 0);
  EXPECT_TRUE(IsDirExist("rel_sub", true));
}

// Sizes past 4 GiB need the 64-bit file status (32-bit targets).
TEST_F(PathTypes, LargeSparseFileIsAFile) {
  const int fd = open("big", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t{5} << 30), 0);
  ASSERT_EQ(close(fd), 0);
  EXPECT_TRUE(IsFileExist("big"));
  EXPECT_FALSE(IsDirExist("big", true));
}

// Links are followed as far as the kernel follows them: a chain of 40 links
// still resolves, one more does not, and a target of the longest length a
// link holds (4095 bytes) is taken whole; one that cannot be read whole is
// not followed.
TEST_F(PathTypes, ChainsEndAtTheBound) {
  std::string previous = "dir";
  for (int i = 1; i <= 41; ++i) {
    const std::string name = "chain" + std::to_string(i);
    ASSERT_EQ(symlink(previous.c_str(), name.c_str()), 0);
    previous = name;
  }
  EXPECT_TRUE(IsDirExist("chain40", true));
  EXPECT_FALSE(IsDirExist("chain41", true));
  std::string longest;
  while (longest.size() < 4092) longest += "./";
  longest += "dir";
  ASSERT_EQ(longest.size(), 4095u);
  ASSERT_EQ(symlink(longest.c_str(), "longest"), 0);
  EXPECT_TRUE(IsDirExist("longest", true));
  // A link whose target cannot be read whole gives false: /proc/self/cwd
  // with a working folder deeper than a path holds.
  const std::string part(250, 'd');
  int depth = 0;
  for (; depth < 17 && mkdir(part.c_str(), 0755) == 0 && chdir(part.c_str()) == 0; ++depth) {
  }
  EXPECT_EQ(depth, 17);
  EXPECT_FALSE(IsDirExist("/proc/self/cwd", true));
  for (; depth > 0; --depth) {
    ASSERT_EQ(chdir(".."), 0);
    ASSERT_EQ(rmdir(part.c_str()), 0);
  }
}

TEST_F(PathTypes, DirectoryEntries) {
  DIR* dir = opendir(".");
  ASSERT_NE(dir, nullptr);
  int seen = 0;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const bool is_dir = name == "dir";
    EXPECT_EQ(IsDirentDir(*entry, name), is_dir) << name;
    // Without a type from the file system, the entry's own path decides.
    dirent unknown = *entry;
    unknown.d_type = DT_UNKNOWN;
    EXPECT_EQ(IsDirentDir(unknown, name), is_dir) << name;
    if (name == "link_dir") {
      EXPECT_EQ(entry->d_type, DT_LNK) << name;
    }
    ++seen;
  }
  closedir(dir);
  EXPECT_GT(seen, 8);
  dirent fake{};
  fake.d_type = DT_UNKNOWN;
  EXPECT_FALSE(IsDirentDir(fake, "missing"));
  fake.d_type = DT_DIR;
  EXPECT_TRUE(IsDirentDir(fake, "missing"));  // the type field is trusted
}

// The stand-in's answers are tested in platform/standin/standin_test.cc; these show
// that the library passes them on: bits of the grant, and mount roots.
TEST_F(PathTypes, AclAndMountAnswersPassThrough) {
  ASSERT_EQ(chmod("file", 0444), 0);
  EXPECT_TRUE(CheckACLPerm("file", 4));
  EXPECT_TRUE(CheckACLPerm("file", 6));
  EXPECT_FALSE(CheckACLPerm("file", 1));
  EXPECT_FALSE(CheckACLPerm("file", 0));
  EXPECT_FALSE(CheckACLPerm("missing", 7));
  EXPECT_TRUE(IsMountPoint("/var/packages"));
  EXPECT_FALSE(IsMountPoint("/var/packages/dir"));
  EXPECT_FALSE(IsMountPoint("/var/packages/missing"));
}

// As the file's owner, who is granted what the owner's bits say (root is
// granted reading and writing whatever they say): one granted bit of those
// asked is enough, and a bit that is not granted is no grant.
TEST_F(PathTypes, AclGrantNeedsOneOfTheBitsAsked) {
  struct Case {
    mode_t mode;
    int perm;
    bool granted;
  };
  const Case cases[] = {
      {0444, 6, true},  {0444, 4, true},  {0444, 2, false}, {0200, 6, true},
      {0200, 4, false}, {0600, 1, false}, {0700, 1, true},
  };
  ASSERT_EQ(chown("file", test::kAlice.uid, test::kAlice.gid), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.mode) + " asked " + std::to_string(c.perm));
    test::ResetToRoot();
    ASSERT_EQ(chmod("file", c.mode), 0);
    test::BecomeUser(test::kAlice);
    EXPECT_EQ(CheckACLPerm("file", c.perm), c.granted);
  }
  test::ResetToRoot();
}

}  // namespace
}  // namespace orvane
