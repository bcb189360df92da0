// The file layer on real files in the sandbox's fresh /var/packages.
#include "orvane/common/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "sandbox/files.h"
#include "sandbox/sandbox.h"

namespace orvane {
namespace internal {
namespace {

class FileIo : public test::PackagesFolderTest {
 protected:
  void SetUp() override {
    test::PackagesFolderTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    old_umask_ = umask(022);
  }
  void TearDown() override {
    umask(old_umask_);
    test::PackagesFolderTest::TearDown();
  }
  static mode_t ModeOf(const char* path) {
    struct stat st;
    return lstat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
  }

 private:
  mode_t old_umask_ = 022;
};

TEST_F(FileIo, ReadsRegularFilesOnly) {
  ASSERT_TRUE(test::WriteFile("file", std::string("a\0b\n", 4)));
  ASSERT_EQ(symlink("file", "link"), 0);
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  std::string text = "left over";
  ASSERT_TRUE(ReadFileToString("file", &text));
  EXPECT_EQ(text, std::string("a\0b\n", 4));

  struct Case {
    const char* path;
    int error;
  };
  const Case cases[] = {{"link", ELOOP},
                        {"fifo", EINVAL},
                        {"dir", EINVAL},
                        {"missing", ENOENT},
                        {"/dev/null", EINVAL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    errno = 0;
    EXPECT_FALSE(ReadFileToString(c.path, &text));
    EXPECT_EQ(errno, c.error);
  }
}

TEST_F(FileIo, ReadErrorIsReported) {
  // A regular file whose read fails: the process's memory at address 0.
  std::string text;
  errno = 0;
  EXPECT_FALSE(ReadFileToString("/proc/self/mem", &text));
  EXPECT_EQ(errno, EIO);
}

TEST_F(FileIo, SyncsTheFolderOfEveryPathForm) {
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"file", true},      // no slash: the current folder
      {"/file", true},     // top level: "/"
      {"dir/file", true},  // relative, nested
      {"/var/packages/dir/file", true},
      {"missing/file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SyncFolderOf(c.path), c.ok);
  }
  errno = 0;
  EXPECT_FALSE(SyncFolderOf("missing/file"));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(FileIo, RenameOntoADirectoryFails) {
  ASSERT_TRUE(test::WriteFile("file", "x"));
  errno = 0;
  EXPECT_FALSE(RenameFile("file", "dir"));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(RenameFile("file", "dir/file"));
}

TEST_F(FileIo, ReplaceKeepsModeAndLeavesNothingOnFailure) {
  // A new file: 0644 less the umask.
  ASSERT_TRUE(ReplaceFileSync("file", {"one", "\n"}));
  EXPECT_EQ(ModeOf("file"), 0644u);
  std::string text;
  ASSERT_TRUE(test::ReadFile("file", &text));
  EXPECT_EQ(text, "one\n");

  // A replaced file keeps its bits, even those the umask would clear, but
  // never group or other write; a new file under umask 000 is not writable by
  // everyone either.
  struct Case {
    mode_t old_mode;  // 0: no file before
    mode_t umask;
    mode_t mode_after;
  };
  for (const Case& c : std::vector<Case>{{0660, 077, 0640},
                                         {0640, 077, 0640},
                                         {0666, 000, 0644},
                                         {0777, 022, 0755},
                                         {0600, 022, 0600},
                                         {0, 000, 0644},
                                         {0, 027, 0640}}) {
    SCOPED_TRACE("old mode " + std::to_string(c.old_mode) + ", umask " + std::to_string(c.umask));
    (void)unlink("moded");
    if (c.old_mode != 0) {
      ASSERT_TRUE(test::WriteFile("moded", "old"));
      ASSERT_EQ(chmod("moded", c.old_mode), 0);
    }
    umask(c.umask);
    ASSERT_TRUE(ReplaceFileSync("moded", {"new"}));
    umask(022);
    EXPECT_EQ(ModeOf("moded"), c.mode_after);
  }
  ASSERT_EQ(unlink("moded"), 0);

  // A link at the path is replaced, its target untouched.
  ASSERT_TRUE(test::WriteFile("target", "kept"));
  ASSERT_EQ(symlink("target", "link"), 0);
  ASSERT_TRUE(ReplaceFileSync("link", {"new"}));
  ASSERT_TRUE(test::ReadFile("target", &text));
  EXPECT_EQ(text, "kept");
  struct stat st;
  ASSERT_EQ(lstat("link", &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  // Onto a directory: the rename fails, and no new file is left beside it.
  std::vector<std::string> before;
  ASSERT_TRUE(test::ListFolder(".", &before));
  errno = 0;
  EXPECT_FALSE(ReplaceFileSync("dir", {"x"}));
  EXPECT_EQ(errno, EISDIR);
  std::vector<std::string> after;
  ASSERT_TRUE(test::ListFolder(".", &after));
  EXPECT_EQ(after, before);
  ASSERT_TRUE(test::ListFolder("dir", &after));
  EXPECT_TRUE(after.empty());
}

}  // namespace
}  // namespace internal
}  // namespace orvane
