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

using testing::kAlice;
using testing::kBob;
using testing::kCarol;
using testing::kRoot;

struct Identity {
  uid_t euid;
  gid_t egid;
  bool operator==(const Identity& other) const { return euid == other.euid && egid == other.egid; }
};

std::ostream& operator<<(std::ostream& os, const Identity& id) {
  return os << "(euid " << id.euid << ", egid " << id.egid << ")";
}

Identity Current() { return {geteuid(), getegid()}; }
Identity Of(const testing::TestUser& user) { return {user.uid, user.gid}; }

bool InSupplementaryGroups(gid_t gid) {
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)));
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  for (gid_t g : groups) {
    if (g == gid) return true;
  }
  return false;
}

class Credentials : public testing::SandboxTest {};

TEST_F(Credentials, SwitchesAndRestores) {
  struct Case {
    const testing::TestUser& start;
    const char* target;
    Identity during;
  };
  // bob is an administrator, so a switch to bob is a switch to root.
  const std::vector<Case> cases = {
      {kRoot, "alice", Of(kAlice)}, {kRoot, "bob", Of(kRoot)},     {kRoot, "root", Of(kRoot)},
      {kAlice, "root", Of(kRoot)},  {kAlice, "carol", Of(kCarol)}, {kCarol, "bob", Of(kRoot)},
  };
  for (const Case& c : cases) {
    testing::BecomeUser(c.start);
    {
      SDKCredentials guard(c.target);
      EXPECT_EQ(Current(), c.during) << c.target;
      EXPECT_EQ(getuid(), 0u);  // real and saved ids stay, so the switch can be undone
    }
    EXPECT_EQ(Current(), Of(c.start)) << "after " << c.target;
    EXPECT_TRUE(testing::DrainLog().empty());
  }
}

TEST_F(Credentials, SupplementaryGroupsFollowTheSwitch) {
  testing::BecomeUser(kAlice);
  EXPECT_FALSE(InSupplementaryGroups(testing::kAdministratorsGid));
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
  testing::BecomeUser(kCarol);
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
  testing::BecomeUser(kAlice);
  try {
    SDKCredentials guard("nosuchuser");
    FAIL() << "switched to an unknown user";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kCredentialsFailed);
    EXPECT_STREQ(e.what(), "");
  }
  EXPECT_EQ(Current(), Of(kAlice));
  const std::vector<testing::LogLine> lines = testing::DrainLog();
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
  testing::RemoveTestUser("alice");
  testing::BecomeUser(kAlice);
  for (int with_target = 0; with_target < 2; ++with_target) {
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
    const std::vector<testing::LogLine> lines = testing::DrainLog();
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
  testing::BecomeUser(kAlice);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    {
      SDKCredentials guard("root");
      testing::RemoveTestUser("alice");
    }
    _exit(geteuid() == kAlice.uid && getegid() == kAlice.gid && !InSupplementaryGroups(0) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  const std::vector<testing::LogLine> lines = testing::DrainLog();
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
    testing::BecomeUser(kAlice);
    {
      SDKCredentials guard("root");
      testing::RemoveTestUser("alice");
      // Become carol for good: no id can be changed any more.
      if (setresuid(kCarol.uid, kCarol.uid, kCarol.uid) != 0) _exit(4);
    }
    _exit(0);  // carried on as another user: a failure
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
  const std::vector<testing::LogLine> lines = testing::DrainLog();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].message.find("Failed [!ResetCredentialsByName(username_)]"),
            std::string::npos);
  EXPECT_NE(lines[1].message.find("stopping"), std::string::npos) << lines[1].message;
}

TEST(SDKMutex, OneInstance) { EXPECT_EQ(&SDKMutex(), &SDKMutex()); }

}  // namespace
}  // namespace sdk
}  // namespace orvane
