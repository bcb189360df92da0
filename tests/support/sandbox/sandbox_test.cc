/*
 * Checks the sandbox harness itself by comparing what the kernel and glibc report with what the
 * harness promises: private mounts, the test user database, identity switches and captured syslog
 * messages. Except for the state test, which must also run without a sandbox, the tests use
 * SandboxTest or a fixture built on it, so they start as root with an empty /var/packages and a
 * drained log. Its TearDown also undoes user and identity changes when an ASSERT leaves a test
 * early.
 */
#include "support/sandbox/sandbox.h"

#include <grp.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/identity.h"

namespace orvane {
namespace test {
namespace {

// A failed statfs counts as "not tmpfs", so a missing path fails the caller's expectation too.
bool IsTmpfs(const char* path) {
  struct statfs fs {};
  return statfs(path, &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// readlink() writes no terminating zero, so the string is built from the returned length. A
// failure gives "", which callers must rule out before comparing: two failed reads would look like
// one namespace.
std::string LinkTarget(const char* path) {
  char target[256];
  const ssize_t n = readlink(path, target, sizeof(target));
  return n < 0 ? "" : std::string(target, static_cast<size_t>(n));
}

TEST(SandboxStateTest, ReasonIsGivenExactlyWhenInactive) {
  EXPECT_EQ(SandboxUnavailableReason().empty(), SandboxActive()) << SandboxUnavailableReason();
  if (!SandboxActive()) {
    // Without a sandbox there is no log socket to read; DrainLog returns before it waits or
    // touches one.
    EXPECT_TRUE(DrainLog().empty());
  }
}

using SandboxFileSystemTest = SandboxTest;

TEST_F(SandboxFileSystemTest, VarIsATmpfsTheHostDoesNotSee) {
  EXPECT_TRUE(IsTmpfs("/var"));
  // The process that started this one still sees the host's mounts.
  const std::string host = "/proc/" + std::to_string(getppid());
  const std::string own_namespace = LinkTarget("/proc/self/ns/mnt");
  const std::string host_namespace = LinkTarget((host + "/ns/mnt").c_str());
  ASSERT_FALSE(own_namespace.empty());
  // An unreadable link says nothing about whether the namespaces differ, so the test is skipped,
  // not failed.
  if (host_namespace.empty())
    GTEST_SKIP() << "readlink " << host << "/ns/mnt: " << std::strerror(errno);
  EXPECT_NE(own_namespace, host_namespace);

  const std::string marker = "/var/sandbox-test-marker-" + std::to_string(getpid());
  PutFile(marker, "x");
  struct stat status {};
  EXPECT_EQ(lstat(marker.c_str(), &status), 0);
  // /proc/PID/root resolves the path in that process's mount namespace, so this looks for the
  // marker in the parent's /var.
  const int seen_by_host = lstat((host + "/root" + marker).c_str(), &status);
  // Saved at once, since the expectation below may change errno. Requiring ENOENT keeps a
  // permission error from passing as "not there".
  const int host_errno = errno;
  EXPECT_NE(seen_by_host, 0);
  EXPECT_EQ(host_errno, ENOENT) << std::strerror(host_errno);
  // Between tests just /var/packages is mounted afresh; a marker directly in /var would stay.
  EXPECT_EQ(unlink(marker.c_str()), 0);
}

TEST_F(SandboxFileSystemTest, DevIsPrivateWithTheUsualEntries) {
  EXPECT_TRUE(IsTmpfs("/dev"));
  EXPECT_TRUE(IsTmpfs("/dev/shm"));
  const struct {
    const char* path;
    mode_t type;
  } kEntries[] = {{"/dev/null", S_IFCHR},   {"/dev/zero", S_IFCHR},    {"/dev/full", S_IFCHR},
                  {"/dev/random", S_IFCHR}, {"/dev/urandom", S_IFCHR}, {"/dev/tty", S_IFCHR},
                  {"/dev/pts", S_IFDIR},    {"/dev/shm", S_IFDIR},     {"/dev/fd", S_IFLNK},
                  {"/dev/stdin", S_IFLNK},  {"/dev/stdout", S_IFLNK},  {"/dev/stderr", S_IFLNK},
                  {"/dev/log", S_IFSOCK}};
  for (const auto& entry : kEntries) {
    struct stat status {};
    // lstat, not stat: /dev/fd and the standard streams must be seen as links, not as what they
    // point to.
    ASSERT_EQ(lstat(entry.path, &status), 0) << entry.path << ": " << std::strerror(errno);
    EXPECT_EQ(status.st_mode & S_IFMT, entry.type) << entry.path;
  }
  struct stat log {};
  ASSERT_EQ(stat("/dev/log", &log), 0);
  // Connecting to a Unix socket needs write permission on it, so users other than root can log
  // only with this mode.
  EXPECT_EQ(log.st_mode & 07777, 0666u);
  struct stat null_before {};
  ASSERT_EQ(stat("/dev/null", &null_before), 0);
  // PutFile sets mode 0644 on regular files alone; the equal modes before and after show that it
  // left this device node as it was.
  PutFile("/dev/null", "discarded");
  struct stat null_after {};
  ASSERT_EQ(stat("/dev/null", &null_after), 0);
  EXPECT_EQ(null_after.st_mode, null_before.st_mode) << "the host's /dev/null is bound here";
}

// Two runs: whichever comes second sees what the first left behind.
class SandboxPackagesTest : public SandboxTest, public testing::WithParamInterface<int> {};

TEST_P(SandboxPackagesTest, VarPackagesIsAnEmptyTmpfsOfItsOwn) {
  EXPECT_TRUE(IsTmpfs("/var/packages"));
  struct stat var {};
  struct stat packages {};
  ASSERT_EQ(stat("/var", &var), 0);
  ASSERT_EQ(stat("/var/packages", &packages), 0);
  // A plain folder inside the /var tmpfs would also pass IsTmpfs; a different device number proves
  // a separate mount.
  EXPECT_NE(var.st_dev, packages.st_dev);
  // In the second run this fails if the first run's Orvane folder outlived its TearDown.
  EXPECT_TRUE(FolderNames("/var/packages").empty());

  MakeRecordFolder();
  struct stat folder {};
  ASSERT_EQ(stat(kRecordFolder, &folder), 0);
  EXPECT_TRUE(S_ISDIR(folder.st_mode));
  EXPECT_EQ(folder.st_mode & 07777, 0755u);
  const std::string file = "/var/packages/Orvane/etc/left-behind";
  PutFile(file, "run " + std::to_string(GetParam()) + "\n");
  EXPECT_EQ(FileText(file), "run " + std::to_string(GetParam()) + "\n");
  struct stat written {};
  ASSERT_EQ(stat(file.c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0644u);
}

// Range excludes its end, so the parameters are 0 and 1.
INSTANTIATE_TEST_SUITE_P(TwoRuns, SandboxPackagesTest, testing::Range(0, 2));

using SandboxUsersTest = SandboxTest;

TEST_F(SandboxUsersTest, OnlyTheTestUsersResolve) {
  for (const TestUser& user : {kRoot, kAlice, kBob, kCarol}) {
    SCOPED_TRACE(user.name);
    const passwd* by_name = getpwnam(user.name);
    ASSERT_NE(by_name, nullptr);
    EXPECT_EQ(by_name->pw_uid, user.uid);
    EXPECT_EQ(by_name->pw_gid, user.gid);
    // The lookup functions may reuse static storage, so the fields of `by_name` are compared
    // before this call.
    const passwd* by_uid = getpwuid(user.uid);
    ASSERT_NE(by_uid, nullptr);
    EXPECT_STREQ(by_uid->pw_name, user.name);
  }
  // Every Debian host has "daemon" (uid 1); the test database does not.
  EXPECT_EQ(getpwnam("daemon"), nullptr);
  EXPECT_EQ(getpwuid(1), nullptr);
}

TEST_F(SandboxUsersTest, OnlyBobIsAnAdministrator) {
  EXPECT_EQ(UserGroups(kRoot), std::vector<gid_t>{0});
  EXPECT_EQ(UserGroups(kAlice), std::vector<gid_t>{kAlice.gid});
  // The comparison depends on order: the user's own group first, then the extra one.
  EXPECT_EQ(UserGroups(kBob), (std::vector<gid_t>{kBob.gid, kAdministratorsGid}));
  EXPECT_EQ(UserGroups(kCarol), std::vector<gid_t>{kCarol.gid});
  const group* administrators = getgrgid(kAdministratorsGid);
  ASSERT_NE(administrators, nullptr);
  EXPECT_STREQ(administrators->gr_name, "administrators");
}

TEST_F(SandboxUsersTest, RemovedUsersAreGoneAtOnceUntilRestored) {
  RemoveTestUser(kAlice.name);
  EXPECT_EQ(getpwuid(kAlice.uid), nullptr);
  EXPECT_EQ(getpwnam(kAlice.name), nullptr);
  ASSERT_NE(getpwnam(kBob.name), nullptr);

  // Removals add up: Alice must stay gone although this call names Bob alone.
  RemoveTestUser(kBob.name);
  EXPECT_EQ(getpwnam(kAlice.name), nullptr);
  EXPECT_EQ(getpwnam(kBob.name), nullptr);
  // Bob's name has left the administrators' member list, which leaves his own gid, and that group
  // still resolves below.
  EXPECT_EQ(UserGroups(kBob), std::vector<gid_t>{kBob.gid});
  EXPECT_NE(getgrgid(kBob.gid), nullptr);
  ASSERT_NE(getpwnam(kCarol.name), nullptr);

  RestoreTestUsers();
  const passwd* alice = getpwuid(kAlice.uid);
  ASSERT_NE(alice, nullptr);
  EXPECT_STREQ(alice->pw_name, kAlice.name);
  EXPECT_EQ(UserGroups(kBob), (std::vector<gid_t>{kBob.gid, kAdministratorsGid}));
}

using SandboxIdentityTest = SandboxTest;

TEST_F(SandboxIdentityTest, BecomeUserSetsOnlyTheEffectiveIdentity) {
  // No reset in between: each switch starts from the previous user.
  for (const TestUser& user : {kAlice, kBob, kCarol}) {
    SCOPED_TRACE(user.name);
    BecomeUser(user);
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    ASSERT_EQ(getresuid(&ruid, &euid, &suid), 0);
    ASSERT_EQ(getresgid(&rgid, &egid, &sgid), 0);
    // Real and saved ids of 0 are what let the next switch regain root; for Alice the expected
    // triple is 0, her uid, 0.
    EXPECT_EQ(std::vector<uid_t>({ruid, euid, suid}), std::vector<uid_t>({0, user.uid, 0}));
    EXPECT_EQ(std::vector<gid_t>({rgid, egid, sgid}), std::vector<gid_t>({0, user.gid, 0}));
    // Changing the effective ids leaves supplementary groups alone, so a switch that forgot them
    // would show the previous user's here.
    EXPECT_EQ(SupplementaryGroups(), UserGroups(user));
  }
  ResetToRoot();
  EXPECT_EQ(geteuid(), 0u);
  EXPECT_EQ(getegid(), 0u);
  EXPECT_EQ(SupplementaryGroups(), std::vector<gid_t>{0});
}

using SandboxLogTest = SandboxTest;

TEST_F(SandboxLogTest, SyslogLinesAreReadBackUnderEveryIdentity) {
  const struct {
    const char* ident;  // nullptr: glibc's default, the program name
    int option;
    int priority;
    const char* message;
    // Worked out by hand from facility and severity: LOG_LOCAL3 is 19, so 19 * 8 + 4 = 156;
    // LOG_USER gives 1 * 8 + 3 = 11 and LOG_DAEMON 3 * 8 + 6 = 30.
    int expected_priority;
    const char* expected_tag;
  } kCases[] = {
      {nullptr, 0, LOG_USER | LOG_ERR, "plain message", 11, "sandbox_test"},
      {"orvane-tag", LOG_PID, LOG_LOCAL3 | LOG_WARNING, "key: value\nnext line", 156, "orvane-tag"},
      {"orvane-tag", 0, LOG_DAEMON | LOG_INFO, "", 30, "orvane-tag"},
  };
  for (const TestUser& user : {kRoot, kAlice}) {
    for (const auto& test_case : kCases) {
      SCOPED_TRACE(std::string(user.name) + " logging \"" + test_case.message + "\"");
      BecomeUser(user);
      closelog();  // the next message connects to /dev/log anew, as `user`
      // glibc's closelog() also forgets the ident, so Alice's first case logs under the program
      // name although root's last case set "orvane-tag".
      if (test_case.ident != nullptr) openlog(test_case.ident, test_case.option, 0);
      syslog(test_case.priority, "%s", test_case.message);
      closelog();
      ResetToRoot();
      const std::vector<LogLine> lines = DrainLog();
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].priority, test_case.expected_priority);
      EXPECT_EQ(lines[0].tag, test_case.expected_tag);
      // The parser cuts at the first ": " after the tag, so "key: value" keeps its own colon, and
      // an empty message comes back as "".
      EXPECT_EQ(lines[0].message, test_case.message);
      const std::string pid =
          test_case.option & LOG_PID ? "[" + std::to_string(getpid()) + "]" : "";
      // The parsed tag has lost its "[pid]"; only the raw datagram can show that LOG_PID added it.
      EXPECT_NE(lines[0].raw.find(test_case.expected_tag + pid + ": " + test_case.message),
                std::string::npos)
          << lines[0].raw;
    }
  }
}

TEST_F(SandboxLogTest, ManyLinesBetweenDrainsArriveInOrder) {
  // Far more than a datagram socket queues before syslog() would block.
  constexpr int kLines = 500;
  for (int i = 0; i < kLines; ++i) syslog(LOG_USER | LOG_NOTICE, "line %d", i);
  // The reader thread and this drain append to one list under one mutex, so the order of sending
  // survives whichever of them takes a message.
  const std::vector<LogLine> lines = DrainLog();
  // An ASSERT, because the loop below indexes up to kLines - 1.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines));
  for (int i = 0; i < kLines; ++i) {
    EXPECT_EQ(lines[static_cast<size_t>(i)].message, "line " + std::to_string(i));
  }
  EXPECT_TRUE(DrainLog().empty());
}

using SandboxLogDeathTest = SandboxTest;

TEST_F(SandboxLogDeathTest, LinesOfADeathTestChildAreDrained) {
  // The empty pattern accepts whatever the child prints. The forked child has no reader thread,
  // but its message is queued in the kernel before abort(), and this process's reader or drain
  // picks it up.
  EXPECT_DEATH(
      {
        syslog(LOG_USER | LOG_CRIT, "last words");
        std::abort();
      },
      "");
  const std::vector<LogLine> lines = DrainLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].priority, LOG_USER | LOG_CRIT);
  EXPECT_EQ(lines[0].message, "last words");
}

}  // namespace
}  // namespace test
}  // namespace orvane
