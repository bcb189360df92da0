// The test-support library's helpers, each against what it promises: the
// child runner's endings and verdicts, the failure-line assertion, the
// identity snapshot, and the file-system fixtures in the sandbox.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/failure_line.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/identity.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace test {
namespace {

// Each body runs in its own child, and the table separates the raw reported text from VerdictOf(),
// which puts the ending in front when the child did not exit with 0: "x" with exit 3 becomes
// "child ended with exit 3: x".
TEST(ChildRunner, EndingsAndVerdicts) {
  struct Case {
    const char* name;
    std::function<std::string()> body;
    int exit_code;  // -1: ended by SIGABRT
    std::string verdict;
    std::string verdict_of;
  };
  const std::vector<Case> cases = {
      {"returns", [] { return std::string("seen"); }, 0, "seen", "seen"},
      {"returns nothing", [] { return std::string(); }, 0, "", ""},
      {"exits early", []() -> std::string { ExitChild("early"); }, 0, "early", "early"},
      {"reports, then stops",
       []() -> std::string {
         (void)ReportFromChild("before; ");
         // The text reported before the abort must still reach the parent, so a crash does not
         // lose what the child had said.
         std::abort();
       },
       -1, "before; ", "child ended with signal 6: before; "},
      {"exits 3",
       []() -> std::string {
         (void)ReportFromChild("x");
         _exit(3);
       },
       3, "x", "child ended with exit 3: x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult child = RunInChild(c.body);
    ASSERT_GT(child.pid, 0) << child.verdict;
    // Both branches also check the opposite predicate, so a death by signal cannot pass for an
    // exit, nor an exit for a signal.
    if (c.exit_code < 0) {
      EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.Ending();
      EXPECT_FALSE(child.Exited(0));
    } else {
      EXPECT_TRUE(child.Exited(c.exit_code)) << child.Ending();
      EXPECT_FALSE(child.KilledBy(SIGABRT));
    }
    EXPECT_EQ(child.verdict, c.verdict);
    EXPECT_EQ(VerdictOf(child), c.verdict_of);
  }
  // The test process itself is not a child of the runner, so a report from here must be refused.
  EXPECT_FALSE(ReportFromChild("not in a child"));
}

TEST(FailureLines, OneFailureLine) {
  const auto line = [](const std::string& message) {
    LogLine parsed;
    parsed.message = message;
    return parsed;
  };
  const LogLine failed = line("file.cc:7 (42, 0) Failed [a == b], reason: why [err: I/O error]");
  const LogLine other = line("file.cc:9 (42, 0) Failed [c], reason: ");
  // Contains "Failed [a == b]" but lacks the file, line and caller in front, so a plain substring
  // search would wrongly accept it.
  const LogLine plain = line("stopping: Failed [a == b] was not logged as a check");
  struct Case {
    const char* name;
    std::vector<LogLine> lines;
    std::string condition, after, before;
    bool passes;
  };
  // An empty condition accepts a line for whichever check, yet the count still matters: {failed,
  // other} with "" fails because two lines match. The caller cases differ in the second number
  // alone, 0 against 1001.
  const std::vector<Case> cases = {
      {"the line", {failed}, "a == b", "", "", true},
      {"with what follows", {failed}, "a == b", ", reason: why [err: ", "", true},
      {"with the caller", {failed}, "a == b", ", reason: why", Caller(42, 0), true},
      {"any check", {other}, "", "", Caller(42, 0), true},
      {"another caller", {failed}, "a == b", "", Caller(42, 1001), false},
      {"another reason", {failed}, "a == b", ", reason: other", "", false},
      {"another check", {other}, "a == b", "", "", false},
      {"no line", {}, "a == b", "", "", false},
      {"two lines", {failed, failed}, "a == b", "", "", false},
      {"two lines, any check", {failed, other}, "", "", "", false},
      {"not a check's line", {plain}, "a == b", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is reduced to a bool so that an expected mismatch is compared with the table
    // instead of failing the test.
    EXPECT_EQ(static_cast<bool>(OneFailureLine(c.lines, c.condition, c.after, c.before)), c.passes);
  }
  EXPECT_TRUE(IsFailureLine(failed));
  EXPECT_TRUE(IsFailureLine(failed, "a == b"));
  // The condition must match whole: "a" is merely the start of "a == b".
  EXPECT_FALSE(IsFailureLine(failed, "a"));
  EXPECT_FALSE(IsFailureLine(plain));
}

TEST(IdentitySnapshot, ComparesAndDescribes) {
  // The groups are given out of order on purpose: the snapshot sorts them, so two identities with
  // the same groups compare equal whatever order they were listed in.
  const Identity id = MakeIdentity(1001, 1001, {1100, 100, 1001});
  EXPECT_EQ(id.groups, (std::vector<gid_t>{100, 1001, 1100}));
  EXPECT_EQ(Describe(id), "euid 1001 egid 1001 groups [100, 1001, 1100]");
  EXPECT_EQ(id, MakeIdentity(1001, 1001, {1001, 1100, 100}));
  EXPECT_NE(id, MakeIdentity(1001, 1001, {1001}));
  EXPECT_NE(id, MakeIdentity(1001, 1002, {100, 1001, 1100}));
  EXPECT_NE(id, MakeIdentity(0, 1001, {100, 1001, 1100}));
}

using SupportSandboxTest = SandboxTest;

TEST_F(SupportSandboxTest, IdentityInForce) {
  BecomeUser(kBob);
  const Identity bob = CurrentIdentity();
  EXPECT_TRUE(RunsAs(kBob));
  EXPECT_FALSE(RunsAs(kAlice));
  // 1100 comes from bob's membership in administrators and 1002 is his own group, so this fails if
  // the switch sets the uid and gid but leaves root's supplementary groups.
  EXPECT_EQ(bob, MakeIdentity(kBob.uid, kBob.gid, {kAdministratorsGid, kBob.gid}));
  ResetToRoot();
  EXPECT_TRUE(RunsAs(kRoot));
  EXPECT_NE(CurrentIdentity(), bob);
}

TEST_F(SupportSandboxTest, FileSystemFixtures) {
  const std::string top = "/var/packages/top";
  ASSERT_TRUE(MakeFolder(top));
  ASSERT_TRUE(MakeFolder(top + "/inner", 0700));
  PutFile("/var/packages/outside", "kept");
  // The link points out of the tree to be removed; if RemoveTree() followed it, the check for
  // "kept" below would fail.
  ASSERT_TRUE(MakeSymlink("/var/packages/outside", top + "/inner/link"));
  ASSERT_TRUE(MakeFifo(top + "/fifo"));
  ASSERT_TRUE(SetMode(top, 0500));
  // Just the direct children are listed, so the link inside inner does not appear.
  EXPECT_EQ(FolderNames(top), (std::vector<std::string>{"fifo", "inner"}));
  EXPECT_FALSE(MakeFolder(top)) << "exists already";
  // Links are removed, never followed.
  ASSERT_TRUE(RemoveTree(top));
  EXPECT_NE(access(top.c_str(), F_OK), 0);
  EXPECT_EQ(FileText("/var/packages/outside"), "kept");
  EXPECT_TRUE(RemoveTree(top)) << "nothing there";

  // Two mounts stacked on one folder, both undone; then none is no failure.
  const std::string folder = "/var/packages/mounts";
  ASSERT_TRUE(MakeFolder(folder));
  ASSERT_TRUE(MountTmpfs(folder, "size=16k"));
  EXPECT_TRUE(FillFileSystem(folder + "/filler"));
  // The filler has used up the 16k, so 8192 more bytes cannot fit. errno is checked straight after
  // the write, before another call can replace it.
  EXPECT_FALSE(test::WriteFile(folder + "/more", std::string(8192, 'x')));
  EXPECT_EQ(errno, ENOSPC);
  ASSERT_TRUE(BindReadOnly(folder));
  // An empty text needs no data space, so this failure comes from the read-only mount and not from
  // the full tmpfs beneath it.
  EXPECT_FALSE(test::WriteFile(folder + "/new", ""));
  EXPECT_EQ(errno, EROFS);
  ASSERT_TRUE(UnmountAll(folder));
  // Undoing just the upper mount would leave the tmpfs and its filler visible, so an empty folder
  // shows that both layers are gone.
  EXPECT_TRUE(FolderNames(folder).empty()) << "the folder's own content shows again";
  EXPECT_TRUE(UnmountAll(folder));
  // A path that does not exist counts as having nothing mounted, which lets cleanup run without
  // checking first.
  EXPECT_TRUE(UnmountAll("/var/packages/none"));
}

}  // namespace
}  // namespace test
}  // namespace orvane
