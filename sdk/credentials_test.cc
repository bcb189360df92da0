// Real identity switches, as root in the test sandbox with its test users.
#include "orvane/sdk/credentials.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox/sandbox.h"

namespace orvane {
namespace sdk {
namespace {

using test::kAlice;
using test::kBob;
using test::kCarol;
using test::kRoot;

struct Identity {
  uid_t euid;
  gid_t egid;
  bool operator==(const Identity& other) const { return euid == other.euid && egid == other.egid; }
};

std::ostream& operator<<(std::ostream& os, const Identity& id) {
  return os << "(euid " << id.euid << ", egid " << id.egid << ")";
}

Identity Current() { return {geteuid(), getegid()}; }
Identity Of(const test::TestUser& user) { return {user.uid, user.gid}; }

bool InSupplementaryGroups(gid_t gid) {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  for (gid_t g : groups) {
    if (g == gid) return true;
  }
  return false;
}

class Credentials : public test::SandboxTest {};

TEST_F(Credentials, SwitchesAndRestores) {
  struct Case {
    const test::TestUser& start;
    const char* target;
    Identity during;
  };
  const std::vector<Case> cases = {
      {kRoot, "alice", Of(kAlice)},
      // An administrator is switched to root.
      {kRoot, "bob", Of(kRoot)},
      {kRoot, "root", Of(kRoot)},
      {kAlice, "root", Of(kRoot)},
      {kAlice, "carol", Of(kCarol)},
      {kCarol, "bob", Of(kRoot)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start.name) + " switching to " + c.target);
    test::BecomeUser(c.start);
    {
      SDKCredentials guard(c.target);
      EXPECT_EQ(Current(), c.during);
      EXPECT_EQ(getuid(), 0u);  // real and saved ids stay, so the switch can be undone
    }
    EXPECT_EQ(Current(), Of(c.start)) << "after the switch";
    EXPECT_TRUE(test::DrainLog().empty());
  }
}

TEST_F(Credentials, SupplementaryGroupsFollowTheSwitch) {
  test::BecomeUser(kAlice);
  EXPECT_FALSE(InSupplementaryGroups(test::kAdministratorsGid));
  {
    SDKCredentials guard;
    guard.AsUser("root");
    EXPECT_FALSE(InSupplementaryGroups(kAlice.gid));
    guard.AsUser("carol");
    EXPECT_TRUE(InSupplementaryGroups(kCarol.gid));
    EXPECT_FALSE(InSupplementaryGroups(kAlice.gid));
  }
  EXPECT_EQ(Current(), Of(kAlice));
  EXPECT_TRUE(InSupplementaryGroups(kAlice.gid));
  EXPECT_FALSE(InSupplementaryGroups(kCarol.gid));
}

TEST_F(Credentials, SeveralSwitchesOneRestoreToTheRecordedUser) {
  test::BecomeUser(kCarol);
  {
    SDKCredentials guard;
    EXPECT_EQ(Current(), Of(kCarol));  // the default constructor switches nothing
    guard.AsUser("alice");
    guard.AsUser("bob");
    EXPECT_EQ(Current(), Of(kRoot));
    guard.AsUser("alice");
    EXPECT_EQ(Current(), Of(kAlice));
  }
  EXPECT_EQ(Current(), Of(kCarol));
}

TEST_F(Credentials, RestoresWhenOnlyTheGroupDiffers) {
  {
    SDKCredentials guard;
    ASSERT_EQ(setegid(kAlice.gid), 0);
  }
  EXPECT_EQ(Current(), Of(kRoot));
}

TEST_F(Credentials, UnknownTargetThrowsAndLogs) {
  test::BecomeUser(kAlice);
  try {
    SDKCredentials guard("nosuchuser");
    FAIL() << "switched to an unknown user";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kCredentialsFailed);
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_EQ(Current(), Of(kAlice));
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0].message;
  EXPECT_EQ(line.rfind("credentials.cc:", 0), 0u) << line;
  EXPECT_NE(line.find(" (" + std::to_string(getpid()) +
                      ", 1001) Failed "
                      "[!ResetCredentialsByName(target_username)], reason: "),
            std::string::npos)
      << line;
}

TEST_F(Credentials, CallerMissingFromTheUserDatabase) {
  test::RemoveTestUser("alice");
  test::BecomeUser(kAlice);
  for (int with_target = 0; with_target < 2; ++with_target) {
    SCOPED_TRACE(with_target != 0 ? "a guard with a target" : "a guard without a target");
    try {
      if (with_target != 0) {
        SDKCredentials guard("root");
      } else {
        SDKCredentials guard;
      }
      FAIL() << "constructed a guard for a user not in the database";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), Error::kCredentialsFailed);
      EXPECT_EQ(std::string(e.what()).rfind("QUENUserGetByUID failed, err=", 0), 0u) << e.what();
      EXPECT_GT(std::string(e.what()).size(), std::string("QUENUserGetByUID failed, err=").size());
    }
    EXPECT_EQ(Current(), Of(kAlice));  // nothing switched
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("Failed [0 > QUENUserGetByUID(euid_, &user_info) || "
                                    "!user_info], reason: QUENUserGetByUID failed, err="),
              std::string::npos)
        << lines[0].message;
  }
}

// The recorded user leaves the user database while switched: the restore by
// name fails and is logged, then the recorded ids are put back directly.
TEST_F(Credentials, FailedRestoreFallsBackToTheRecordedIds) {
  test::BecomeUser(kAlice);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      SDKCredentials guard("root");
      test::RemoveTestUser("alice");
    }
    _exit(geteuid() == kAlice.uid && getegid() == kAlice.gid && !InSupplementaryGroups(0) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find(" (" + std::to_string(child) +
                                  ", 0) Failed [!ResetCredentialsByName(username_)], reason: "),
            std::string::npos)
      << lines[0].message;
}

// When not even the recorded ids can be put back, the process stops rather
// than go on as root.
TEST_F(Credentials, RestoreThatCannotTakeEffectStops) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::BecomeUser(kAlice);
    {
      SDKCredentials guard("root");
      test::RemoveTestUser("alice");
      // Become carol for good: no id can be changed any more.
      if (setresuid(kCarol.uid, kCarol.uid, kCarol.uid) != 0) _exit(4);
    }
    _exit(0);  // carried on as another user: a failure
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].message.find("Failed [!ResetCredentialsByName(username_)]"),
            std::string::npos);
  EXPECT_NE(lines[1].message.find("stopping"), std::string::npos) << lines[1].message;
}

}  // namespace
}  // namespace sdk
}  // namespace orvane
