// The file layer on real files in the sandbox's fresh /var/packages.
#include "orvane/common/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/fixtures.h"
#include "support/sandbox/sandbox.h"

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
  // How many descriptors of this process are open on the file `st` is of.
  static int DescriptorsOf(const struct stat& st) {
    int count = 0;
    for (const std::string& name : test::FolderNames("/proc/self/fd")) {
      struct stat open_file;
      if (stat(("/proc/self/fd/" + name).c_str(), &open_file) == 0 &&
          open_file.st_dev == st.st_dev && open_file.st_ino == st.st_ino) {
        ++count;
      }
    }
    return count;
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

// A read stops one byte past its bound, whatever the file's status said:
// the offset shows how much was consumed.
TEST_F(FileIo, ReadStopsPastItsBound) {
  struct Case {
    size_t size;
    std::uint64_t limit;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{{0, 0, true},
                                         {1, 0, false},
                                         {10, 10, true},
                                         {11, 10, false},
                                         {100, 10, false},
                                         {200000, 70000, false},
                                         {200000, 200000, true}}) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", limit " + std::to_string(c.limit));
    ASSERT_TRUE(test::WriteFile("file", std::string(c.size, 'x')));
    ScopedFd fd(open("file", O_RDONLY | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    std::string text = "kept";
    errno = 0;
    EXPECT_EQ(ReadAll(fd.get(), &text, c.limit), c.ok);
    const off_t consumed = lseek(fd.get(), 0, SEEK_CUR);
    if (c.ok) {
      EXPECT_EQ(text, "kept" + std::string(c.size, 'x'));
    } else {
      EXPECT_EQ(errno, EFBIG);
      EXPECT_EQ(consumed, static_cast<off_t>(c.limit + 1));
      EXPECT_LE(text.size(), 4 + c.limit);
    }
  }

  // A file whose status shows fewer bytes than it yields, as one that grows
  // after its status was read: /proc/self/status says 0 and holds more than
  // a kilobyte.
  std::string text;
  ASSERT_TRUE(ReadFileToString("/proc/self/status", &text));
  ASSERT_GT(text.size(), 100u);
  errno = 0;
  EXPECT_FALSE(ReadFileToString("/proc/self/status", &text, 100));
  EXPECT_EQ(errno, EFBIG);
  EXPECT_LE(text.size(), 100u);
}

TEST_F(FileIo, OpensTheFolderOfEveryPathForm) {
  ASSERT_TRUE(test::WriteFile("file", "x"));
  struct Case {
    const char* path;
    const char* folder;  // nullptr: the open fails with `error`
    const char* name;
    int error;
  };
  const Case cases[] = {
      {"file", ".", "file", 0},                                    // no slash: "."
      {"/file", "/", "file", 0},                                   // top level: "/"
      {"dir/file", "dir", "file", 0},                              // relative, nested
      {"/var/packages/dir/file", "/var/packages/dir", "file", 0},  // absolute
      {"dir/", "dir", "", 0},                                      // no name
      {"missing/file", nullptr, "", ENOENT},                       // no folder
      {"file/x", nullptr, "", ENOTDIR},                            // not a folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string name = "left over";
    errno = 0;
    ScopedFd fd(OpenFolderOf(c.path, &name));
    if (c.folder == nullptr) {
      EXPECT_LT(fd.get(), 0);
      EXPECT_EQ(errno, c.error);
      continue;
    }
    ASSERT_GE(fd.get(), 0);
    EXPECT_EQ(name, c.name);
    // Compared with the folder opened by its own path, not stat'ed: a
    // user-mode emulator may resolve "/" to its sysroot for opens alone.
    struct stat opened;
    struct stat expected;
    ASSERT_EQ(fstat(fd.get(), &opened), 0);
    const ScopedFd folder(open(c.folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    ASSERT_EQ(fstat(folder.get(), &expected), 0);
    EXPECT_TRUE(opened.st_dev == expected.st_dev && opened.st_ino == expected.st_ino);
    EXPECT_EQ(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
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

  // Onto a directory the rename fails; a path that names no file, or no
  // folder, fails before anything is made. No new file is left anywhere.
  struct Failure {
    const char* path;
    int error;
  };
  for (const Failure& c : std::vector<Failure>{
           {"dir", EISDIR}, {"dir/", EISDIR}, {"missing/file", ENOENT}, {"file/x", ENOTDIR}}) {
    SCOPED_TRACE(c.path);
    const std::vector<std::string> before = test::FolderNames(".");
    errno = 0;
    EXPECT_FALSE(ReplaceFileSync(c.path, {"x"}));
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(test::FolderNames("."), before);
    EXPECT_TRUE(test::FolderNames("dir").empty());
  }
}

// A content writer that fails, part of its content written, or runs out of
// memory, fails the replace with its errno (ENOMEM for memory) and leaves the
// old file as it was and no new file; one that succeeds is the new content.
TEST_F(FileIo, ReplaceByWriterKeepsTheOldFileOnItsFailure) {
  struct Case {
    const char* name;
    ContentWriter write;
    int error;  // 0: succeeds
  };
  const std::vector<Case> cases = {
      {"fails part-way",
       [](int fd) {
         (void)WriteAll(fd, "par");
         errno = EIO;
         return false;
       },
       EIO},
      {"out of memory part-way",
       [](int fd) -> bool {
         (void)WriteAll(fd, "par");
         throw std::bad_alloc();
       },
       ENOMEM},
      {"string past its size", [](int) -> bool { throw std::length_error("past"); }, ENOMEM},
      {"succeeds", [](int fd) { return WriteAll(fd, "ne") && WriteAll(fd, "w\n"); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFile("file", "old\n"));
    const std::vector<std::string> before = test::FolderNames(".");
    errno = 0;
    EXPECT_EQ(ReplaceFileSync("file", c.write), c.error == 0);
    EXPECT_EQ(errno, c.error);
    std::string text;
    ASSERT_TRUE(test::ReadFile("file", &text));
    EXPECT_EQ(text, c.error == 0 ? "new\n" : "old\n");
    EXPECT_EQ(test::FolderNames("."), before);
  }
}

// A replace removes the temporaries that dead replaces of the same file left
// in its folder, and nothing else: near misses of the pattern, other files'
// temporaries and those of a subfolder stay. One it cannot remove (a folder
// of that name) does not fail the replace.
TEST_F(FileIo, ReplaceSweepsDeadTemporariesOnly) {
  struct Case {
    const char* name;
    bool swept;
  };
  const std::vector<Case> cases = {
      {"search.data.tmp.0123456789abcdef", true},
      {"search.data.tmp.ffffffffffffffff", true},
      {"search.data.tmp.0000000000000000", true},
      {"search.data.tmp.0123456789abcde", false},    // 15 digits
      {"search.data.tmp.0123456789abcdef0", false},  // 17 digits
      {"search.data.tmp.0123456789ABCDEF", false},   // upper case
      {"search.data.tmp.0123456789abcdeg", false},   // not hex
      {"search.data.tmp.0123456789abcde-", false},   // below '0'
      {"search.data.tmp.0123456789abcde:", false},   // between '9' and 'a'
      {"search.datb.tmp.0123456789abcdef", false},   // another file's, as long
      {"search.data.tmp.", false},
      {"search.data.tmq.0123456789abcdef", false},
      {"search.data.tmp-0123456789abcdef", false},
      {"search.dat.tmp.0123456789abcdef", false},    // another file's
      {"xsearch.data.tmp.0123456789abcdef", false},  // another file's
      {"search.datax.tmp.0123456789abcdef", false},  // another file's
      {"other.tmp.0123456789abcdef", false},
      {"search.data.tmp.0123456789abcdef.tmp.0123456789abcdef", false},
      {"dir/search.data.tmp.0123456789abcdef", false},  // a subfolder's
  };
  ASSERT_TRUE(test::WriteFile("search.data", "old"));
  for (const Case& c : cases) ASSERT_TRUE(test::WriteFile(c.name, "left"));
  ASSERT_EQ(mkdir("search.data.tmp.aaaaaaaaaaaaaaaa", 0755), 0);  // cannot be unlinked

  ASSERT_TRUE(ReplaceFileSync("search.data", {"new"}));
  std::string text;
  ASSERT_TRUE(test::ReadFile("search.data", &text));
  EXPECT_EQ(text, "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(access(c.name, F_OK) != 0, c.swept);
  }
  EXPECT_EQ(access("search.data.tmp.aaaaaaaaaaaaaaaa", F_OK), 0);
}

// A replace waits for the folder's lock, and once it has opened the folder it
// keeps to it: the folder swapped for another by its path meanwhile still
// gets the new file, and the new folder at the path gets nothing. The mode
// kept is the file's once the lock is had, not before.
TEST_F(FileIo, ReplaceWaitsForTheLockAndKeepsToTheFolderItOpened) {
  ASSERT_EQ(mkdir("first", 0755), 0);
  ASSERT_TRUE(test::WriteFile("first/file", "old"));
  // The holder's own temporary, live: only a replace that holds the lock may
  // take a temporary for a dead saver's.
  ASSERT_TRUE(test::WriteFile("first/file.tmp.0123456789abcdef", "the holder's"));
  ScopedFd holder(open("first", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(holder.get(), 0);
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
  struct stat folder;
  ASSERT_EQ(fstat(holder.get(), &folder), 0);

  std::atomic<bool> replaced{false};
  bool ok = false;
  std::thread saver([&] {
    ok = ReplaceFileSync("first/file", {"new"});
    replaced = true;
  });
  // The saver has opened the folder once this process has it open twice.
  bool waiting = false;
  for (int i = 0; i < 10000 && !waiting; ++i) {
    waiting = DescriptorsOf(folder) >= 2;
    if (!waiting) usleep(1000);
  }
  usleep(20000);  // a few of its tries
  EXPECT_TRUE(waiting) << "the saver never opened the folder";
  EXPECT_FALSE(replaced);
  EXPECT_EQ(access("first/file.tmp.0123456789abcdef", F_OK), 0) << "swept without the lock";

  ASSERT_EQ(rename("first", "second"), 0);
  ASSERT_EQ(mkdir("first", 0755), 0);
  std::string text;
  ASSERT_TRUE(test::ReadFile("second/file", &text));
  EXPECT_EQ(text, "old");  // nothing written while the lock is held
  // The holder's last change of the file's mode is the one kept.
  ASSERT_EQ(chmod("second/file", 0600), 0);
  ASSERT_TRUE(holder.Close());
  saver.join();

  EXPECT_TRUE(ok);
  ASSERT_TRUE(test::ReadFile("second/file", &text));
  EXPECT_EQ(text, "new");
  struct stat st;
  ASSERT_EQ(stat("second/file", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(test::FolderNames("first").empty());
  EXPECT_EQ(test::FolderNames("second"), std::vector<std::string>{"file"});
}

// A holder that never lets go of the folder's lock (stopped, or hung on its
// disk) makes a replace give up after its wait, with EWOULDBLOCK, the old file
// and nothing else left in the folder; once the holder is gone, a replace goes
// through.
TEST_F(FileIo, ReplaceGivesUpOnALockHeldTooLong) {
  ASSERT_EQ(mkdir("held", 0755), 0);
  ASSERT_TRUE(test::WriteFile("held/search.data", "old"));
  ScopedFd holder(open("held", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(holder.get(), 0);
  ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);

  constexpr std::chrono::milliseconds kWait(300);
  const auto start = std::chrono::steady_clock::now();
  errno = 0;
  EXPECT_FALSE(ReplaceFileSync("held/search.data", {"new"}, kWait));
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_GE(std::chrono::steady_clock::now() - start, kWait);  // it did wait
  std::string text;
  ASSERT_TRUE(test::ReadFile("held/search.data", &text));
  EXPECT_EQ(text, "old");
  EXPECT_EQ(test::FolderNames("held"), std::vector<std::string>{"search.data"});

  ASSERT_TRUE(holder.Close());
  EXPECT_TRUE(ReplaceFileSync("held/search.data", {"new"}, kWait));
  ASSERT_TRUE(test::ReadFile("held/search.data", &text));
  EXPECT_EQ(text, "new");
}

}  // namespace
}  // namespace internal
}  // namespace orvane
