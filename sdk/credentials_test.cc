// Real identity switches, as root in the test sandbox with its test users.
#include "orvane/sdk/credentials.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/errors.h"
#include "support/failure_line.h"
#include "support/identity.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace sdk {
namespace {

using test::kAlice;
using test::kBob;
using test::kCarol;
using test::kDave;
using test::kOtherAlice;
using test::kRoot;

using test::RunsAs;

bool InSupplementaryGroups(gid_t gid) {
  const std::vector<gid_t> groups = test::SupplementaryGroups();
  return std::binary_search(groups.begin(), groups.end(), gid);
}

// Runs `body` in a forked child and returns its verdict: "" when it held,
// "skip: <why>" when the machine cannot set the fixture up, else what failed.
std::string InChild(const std::function<std::string()>& body) {
  return test::VerdictOf(test::RunInChild(body));
}

// The identity in force, for failure messages.
std::string Describe() { return test::Describe(test::CurrentIdentity()); }

// Without CAP_SETGID the process may regain root (its saved user id is 0) but
// not set its supplementary groups.
std::string DropSetgidCapability() { return test::DropCapability(CAP_SETGID); }

// Moves the calling process (root, single-threaded) into a new user namespace
// that maps ids 0-65535 onto themselves and denies setgroups, as many
// containers do. The maps are written by a helper process left behind in the
// parent namespace. "skip: ..." when the machine allows no user namespace.
std::string EnterUserNamespaceWithoutSetgroups() {
  int ready[2];
  int done[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(done, O_CLOEXEC) != 0) return "pipe failed";
  const pid_t self = getpid();
  const pid_t writer = fork();
  if (writer < 0) return "fork failed";
  if (writer == 0) {
    char byte = 0;
    if (read(ready[0], &byte, 1) != 1 || byte != 'u') _exit(0);
    const std::string proc = "/proc/" + std::to_string(self);
    bool ok = true;
    for (const auto& [file, text] : {std::pair<std::string, const char*>{"/setgroups", "deny"},
                                     {"/uid_map", "0 0 65536\n"},
                                     {"/gid_map", "0 0 65536\n"}}) {
      const int fd = open((proc + file).c_str(), O_WRONLY | O_CLOEXEC);
      const ssize_t length = static_cast<ssize_t>(std::strlen(text));
      ok = ok && fd >= 0 && write(fd, text, static_cast<size_t>(length)) == length;
      if (fd >= 0) (void)close(fd);
    }
    (void)!write(done[1], ok ? "y" : "n", 1);
    _exit(0);
  }
  const int unshared = unshare(CLONE_NEWUSER);
  const int unshare_error = errno;
  (void)!write(ready[1], unshared == 0 ? "u" : "x", 1);
  char answer = 0;
  const bool mapped = unshared == 0 && read(done[0], &answer, 1) == 1 && answer == 'y';
  (void)waitpid(writer, nullptr, 0);
  if (unshared != 0) {
    return std::string("skip: this machine allows no user namespace here (unshare: ") +
           std::strerror(unshare_error) + ")";
  }
  if (!mapped) return "skip: the id maps of the new user namespace could not be written";
  if (setgroups(0, nullptr) == 0 || errno != EPERM) return "setgroups was not denied";
  return "";
}

class Credentials : public test::SandboxTest {};

TEST_F(Credentials, SwitchesAndRestores) {
  struct Case {
    const test::TestUser& start;
    const char* target;
    const test::TestUser& during;
  };
  const std::vector<Case> cases = {
      {kRoot, "alice", kAlice},
      // An administrator is switched to root.
      {kRoot, "bob", kRoot},
      {kRoot, "root", kRoot},
      {kAlice, "root", kRoot},
      {kAlice, "carol", kCarol},
      {kCarol, "bob", kRoot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start.name) + " switching to " + c.target);
    test::BecomeUser(c.start);
    {
      SDKCredentials guard(c.target);
      EXPECT_TRUE(RunsAs(c.during));
      EXPECT_EQ(getuid(), 0u);  // real and saved ids stay, so the switch can be undone
    }
    EXPECT_TRUE(RunsAs(c.start)) << "after the switch";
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
  EXPECT_TRUE(RunsAs(kAlice));
  EXPECT_TRUE(InSupplementaryGroups(kAlice.gid));
  EXPECT_FALSE(InSupplementaryGroups(kCarol.gid));
}

// Users in more groups than the switch's read-back room on the stack holds
// (32): switched to and back whole, in both directions.
TEST_F(Credentials, SwitchesUsersOfManyGroups) {
  for (const int groups : {31, 32, 33, 64}) {
    SCOPED_TRACE(std::to_string(groups) + " groups");
    test::RestoreTestUsers();
    test::AddTestUser(kDave, groups);
    const test::Identity root = test::CurrentIdentity();
    {
      SDKCredentials guard("dave");
      EXPECT_TRUE(RunsAs(kDave));
      EXPECT_EQ(test::CurrentIdentity().groups.size(), static_cast<size_t>(groups));
    }
    EXPECT_TRUE(test::CurrentIdentity() == root) << Describe();
    test::BecomeUser(kDave);
    const test::Identity dave = test::CurrentIdentity();
    EXPECT_EQ(dave.groups.size(), static_cast<size_t>(groups));
    {
      SDKCredentials guard("root");
      EXPECT_TRUE(RunsAs(test::kRoot));
    }
    EXPECT_TRUE(test::CurrentIdentity() == dave) << Describe();
    test::ResetToRoot();
  }
  EXPECT_TRUE(test::DrainLog().empty());
}

TEST_F(Credentials, SeveralSwitchesOneRestoreToTheRecordedUser) {
  test::BecomeUser(kCarol);
  {
    SDKCredentials guard;
    EXPECT_TRUE(RunsAs(kCarol));  // the default constructor switches nothing
    guard.AsUser("alice");
    guard.AsUser("bob");
    EXPECT_TRUE(RunsAs(kRoot));
    guard.AsUser("alice");
    EXPECT_TRUE(RunsAs(kAlice));
  }
  EXPECT_TRUE(RunsAs(kCarol));
}

TEST_F(Credentials, RestoresWhenOnlyTheGroupDiffers) {
  {
    SDKCredentials guard;
    ASSERT_EQ(setegid(kAlice.gid), 0);
  }
  EXPECT_TRUE(RunsAs(kRoot));
}

TEST_F(Credentials, UnknownTargetThrowsAndLogs) {
  test::BecomeUser(kAlice);
  std::string what;
  ASSERT_EQ(test::CodeOf([] { SDKCredentials guard("nosuchuser"); }, &what),
            Error::kCredentialsFailed)
      << "switched to an unknown user";
  EXPECT_EQ(what, "");
  EXPECT_TRUE(RunsAs(kAlice));
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_EQ(lines.size(), 1u);
  const std::string& line = lines[0].message;
  EXPECT_EQ(line.rfind("credentials.cc:", 0), 0u) << line;
  EXPECT_TRUE(test::OneFailureLine(lines, "!ResetCredentialsByName(target_username)",
                                   ", reason: ", test::Caller(getpid(), 1001)));
}

TEST_F(Credentials, CallerMissingFromTheUserDatabase) {
  test::RemoveTestUser("alice");
  test::BecomeUser(kAlice);
  for (int with_target = 0; with_target < 2; ++with_target) {
    SCOPED_TRACE(with_target != 0 ? "a guard with a target" : "a guard without a target");
    std::string what;
    ASSERT_EQ(test::CodeOf(
                  [with_target] {
                    if (with_target != 0) {
                      SDKCredentials guard("root");
                    } else {
                      SDKCredentials guard;
                    }
                  },
                  &what),
              Error::kCredentialsFailed)
        << "constructed a guard for a user not in the database";
    EXPECT_EQ(what.rfind("QUENUserGetByUID failed, err=", 0), 0u) << what;
    EXPECT_GT(what.size(), std::string("QUENUserGetByUID failed, err=").size());
    EXPECT_TRUE(RunsAs(kAlice));  // nothing switched
    const std::vector<test::LogLine> lines = test::DrainLog();
    EXPECT_TRUE(test::OneFailureLine(lines, "0 > QUENUserGetByUID(euid_, &user_info) || !user_info",
                                     ", reason: QUENUserGetByUID failed, err="));
  }
}

// The recorded user leaves the user database while switched: the restore by
// name fails and is logged, then the recorded ids are put back directly.
TEST_F(Credentials, FailedRestoreFallsBackToTheRecordedIds) {
  test::BecomeUser(kAlice);
  const test::ChildResult child = test::RunInChild([] {
    {
      SDKCredentials guard("root");
      test::RemoveTestUser("alice");
    }
    return RunsAs(kAlice) && !InSupplementaryGroups(0) ? "" : "ended as " + Describe();
  });
  ASSERT_GT(child.pid, 0) << child.verdict;
  EXPECT_EQ(test::VerdictOf(child), "");
  // Written once the recorded ids are back in force.
  EXPECT_TRUE(test::OneFailureLine(test::DrainLog(), "!ResetCredentialsByName(username_)",
                                   ", reason: ", test::Caller(child.pid, kAlice.uid)));
}

// Where the stop of the cases below lands, for a SIGABRT handler that jumps
// back to caller code.
sigjmp_buf resume_point;

// When not even the recorded ids can be put back, the process stops rather
// than go on as carol; the only line is the one naming the identity it could
// not return to (the restore's own line would come once the recorded ids are
// back). The stop cannot be intercepted: a SIGABRT handler that jumps back to
// caller code never gets there, even with SIGABRT blocked.
TEST_F(Credentials, RestoreThatCannotTakeEffectStops) {
  struct Case {
    const char* name;
    bool handler;  // a SIGABRT handler that jumps back (siglongjmp)
    bool blocked;  // SIGABRT blocked
  };
  for (const Case& c :
       {Case{"no handler", false, false}, Case{"a handler that jumps back", true, false},
        Case{"a handler that jumps back, SIGABRT blocked", true, true}}) {
    SCOPED_TRACE(c.name);
    const test::ChildResult child = test::RunInChild([&c] {
      if (sigsetjmp(resume_point, 1) != 0) {
        // Caller code after the stop, with the identity that could not be
        // undone.
        return "resumed after the stop as " + Describe();
      }
      if (c.handler) {
        struct sigaction action = {};
        action.sa_handler = [](int) { siglongjmp(resume_point, 1); };
        if (sigemptyset(&action.sa_mask) != 0 || sigaction(SIGABRT, &action, nullptr) != 0) {
          return std::string("sigaction failed");
        }
      }
      if (c.blocked) {
        sigset_t abort_only;
        if (sigemptyset(&abort_only) != 0 || sigaddset(&abort_only, SIGABRT) != 0 ||
            sigprocmask(SIG_BLOCK, &abort_only, nullptr) != 0) {
          return std::string("sigprocmask failed");
        }
      }
      test::BecomeUser(kAlice);
      {
        SDKCredentials guard("root");
        test::RemoveTestUser("alice");
        // Become carol for good: no id can be changed any more.
        if (setresuid(kCarol.uid, kCarol.uid, kCarol.uid) != 0)
          return std::string("setresuid failed");
      }
      return std::string("carried on as another user");
    });
    EXPECT_TRUE(child.KilledBy(SIGABRT)) << child.Ending() << ": " << child.verdict;
    EXPECT_EQ(child.verdict, "");
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find("cannot return to uid 1001 gid 1001 groups [1001] (now uid "
                                    "1003 gid "),
              std::string::npos)
        << lines[0].message;
    EXPECT_NE(lines[0].message.find(", stopping"), std::string::npos) << lines[0].message;
    test::RestoreTestUsers();
  }
}

// A switch whose setgroups is refused (no CAP_SETGID, or a user namespace that
// denies it) must leave the caller as it was: the rollback puts the user id
// back even though it cannot set groups either, so no caller runs on as root.
TEST_F(Credentials, RefusedSetgroupsLeavesTheCallerAsItWas) {
  struct Fixture {
    const char* name;
    std::function<std::string()> restrict_ids;  // run as alice, groups set
  };
  const std::vector<Fixture> fixtures = {
      {"CAP_SETGID dropped", DropSetgidCapability},
      {"user namespace denying setgroups",
       [] {
         // Root enters the namespace (alice's groups and group set, which it
         // can no longer set inside), then takes alice's user id.
         if (seteuid(0) != 0) return std::string("seteuid(0) failed");
         const std::string entered = EnterUserNamespaceWithoutSetgroups();
         if (!entered.empty()) return entered;
         return std::string(seteuid(kAlice.uid) == 0 ? "" : "seteuid(alice) failed");
       }},
  };
  size_t ran = 0;
  for (const Fixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const std::string verdict = InChild([&fixture] {
      test::BecomeUser(kAlice);
      const std::string restricted = fixture.restrict_ids();
      if (!restricted.empty()) return restricted;
      const test::Identity before = test::CurrentIdentity();
      if (!RunsAs(kAlice)) return std::string("not alice after the fixture");
      std::string failures;
      const auto expect_unchanged = [&](const std::string& when) {
        if (test::CurrentIdentity() != before) failures += when + ": " + Describe() + "; ";
      };
      for (const char* target : {"carol", "root"}) {
        {
          SDKCredentials guard;
          try {
            guard.AsUser(target);
            failures += std::string("switched to ") + target + "; ";
          } catch (const Error& e) {
            if (e.code() != Error::kCredentialsFailed) failures += "wrong code; ";
          }
          expect_unchanged(std::string("after the failed AsUser(") + target + ")");
        }
        expect_unchanged(std::string("after the guard for ") + target);
        try {
          SDKCredentials guard(target);
          failures += std::string("constructed a guard for ") + target + "; ";
        } catch (const Error&) {
        }
        expect_unchanged(std::string("after the failed target constructor for ") + target);
      }
      return failures;
    });
    if (verdict.rfind("skip: ", 0) == 0) {
      // Only the user namespace depends on the machine; say why it did not run.
      std::printf("[  SKIPPED ] %s: %s\n", fixture.name, verdict.c_str() + 6);
      if (test::SandboxRequired() && std::strcmp(fixture.name, "CAP_SETGID dropped") == 0) {
        ADD_FAILURE() << verdict;
      }
      continue;
    }
    EXPECT_EQ(verdict, "");
    ++ran;
  }
  // Every failed switch was logged, four for each fixture that ran; nothing
  // else (no restore failed).
  const std::vector<test::LogLine> lines = test::DrainLog();
  EXPECT_EQ(lines.size(), 4 * ran);
  for (const test::LogLine& line : lines) {
    EXPECT_NE(line.message.find("[!ResetCredentialsByName(target_username)]"), std::string::npos)
        << line.message;
  }
}

// Two users share a name: the restore by the recorded name succeeds but finds
// the other user, who may share alice's user id or group id but not both. The
// ids are verified, the mismatch is logged, and the recorded ids are set
// directly.
TEST_F(Credentials, RestoreByNameIsCheckedAgainstTheRecordedIds) {
  for (const test::TestUser& other_alice : {kOtherAlice, test::TestUser{"alice", kAlice.uid, 1004},
                                            test::TestUser{"alice", 1004, kAlice.gid}}) {
    SCOPED_TRACE(std::to_string(other_alice.uid) + ":" + std::to_string(other_alice.gid));
    test::RestoreTestUsers();
    test::AddTestUser(other_alice);
    test::BecomeUser(kAlice);
    {
      SDKCredentials guard("root");
      EXPECT_TRUE(RunsAs(kRoot));
    }
    EXPECT_TRUE(RunsAs(kAlice));
    EXPECT_FALSE(InSupplementaryGroups(0));
    // Written once the recorded ids are back in force, not as the other alice;
    // no system error caused it, so the line names none.
    const std::vector<test::LogLine> lines = test::DrainLog();
    EXPECT_TRUE(test::OneFailureLine(lines, "!IdsInForce(euid_, egid_)",
                                     ", reason: ", test::Caller(getpid(), kAlice.uid)));
    for (const test::LogLine& line : lines) {
      EXPECT_EQ(line.message.find("[err: "), std::string::npos) << line.message;
    }
    test::ResetToRoot();
  }
  test::RestoreTestUsers();
}

// Alice (real user id 0, effective 1001) without CAP_SETUID: a switch to
// carol regains root, sets carol's groups and group, and is refused carol's
// user id; the platform's rollback is then refused alice's user id too, so
// the platform hands back root. The caller's handler must never run as
// anyone but alice, with alice's group and groups: either AsUser puts alice
// back, or the process stops before the handler runs.
TEST_F(Credentials, FailedSwitchNeverHandsBackAnotherIdentity) {
  // Alice, and dave in more groups than the stop line's 255 bytes hold.
  for (const test::TestUser* caller : {&kAlice, &kDave}) {
    SCOPED_TRACE(caller->name);
    test::RestoreTestUsers();
    if (caller == &kDave) test::AddTestUser(kDave, 64);
    const test::Identity before = [caller] {
      test::BecomeUser(*caller);
      test::Identity identity = test::CurrentIdentity();
      test::ResetToRoot();
      return identity;
    }();
    const test::ChildResult outcome = test::RunInChild([&before, caller] {
      test::BecomeUser(*caller);
      const std::string dropped = test::DropCapability(CAP_SETUID);
      if (!dropped.empty()) return dropped;
      if (test::CurrentIdentity() != before)
        return "not the caller after the fixture: " + Describe();
      SDKCredentials guard;
      try {
        guard.AsUser("carol");
      } catch (const Error& e) {
        const bool as_caller = test::CurrentIdentity() == before;
        test::ExitChild(std::string("handler ran") + (as_caller ? "" : " as " + Describe()) +
                        (e.code() == Error::kCredentialsFailed ? "" : ", wrong code"));
      }
      return std::string("switched to carol without CAP_SETUID");
    });
    const std::vector<test::LogLine> lines = test::DrainLog();
    std::string log;
    for (const test::LogLine& line : lines) log += "\n  " + line.message;
    const bool stopped = outcome.KilledBy(SIGABRT);
    if (stopped) {
      std::printf("[  INFO    ] the process stopped before the handler ran\n");
      EXPECT_EQ(outcome.verdict, "");
    } else {
      EXPECT_TRUE(outcome.Exited(0)) << outcome.Ending() << ": " << outcome.verdict;
      EXPECT_EQ(outcome.verdict, "handler ran") << log;
      if (outcome.verdict == "handler ran")
        std::printf("[  INFO    ] the handler ran as the caller\n");
    }
    // The fixture makes the platform's own rollback fail, as it must. The
    // switch's failure line, written only once the caller is back, carries
    // the switch's errno; a stop comes instead and names the identity it
    // could not return to, with as many whole groups as fit in 255 bytes and
    // "..." when not all do.
    std::string groups_text;
    for (size_t i = 0; i < before.groups.size(); ++i) {
      const std::string entry = (i == 0 ? "" : ",") + std::to_string(before.groups[i]);
      if (groups_text.size() + entry.size() + 3 > 255) {
        groups_text += "...";
        break;
      }
      groups_text += entry;
    }
    const auto logged = [&lines](const std::string& text) {
      return std::any_of(lines.begin(), lines.end(), [&text](const test::LogLine& line) {
        return line.message.find(text) != std::string::npos;
      });
    };
    const std::string ids =
        "uid " + std::to_string(caller->uid) + " gid " + std::to_string(caller->gid);
    EXPECT_TRUE(logged("cannot put back " + ids + " after a failed switch to carol")) << log;
    EXPECT_EQ(logged("Failed [!ResetCredentialsByName(target_username)], reason:  [err: "),
              !stopped)
        << log;
    if (!stopped) {
      EXPECT_TRUE(logged(test::Caller(outcome.pid, caller->uid) + "Failed [")) << log;
    } else {
      ASSERT_EQ(lines.size(), 2u) << log;
      EXPECT_NE(lines.back().message.find("cannot return to " + ids + " groups [" + groups_text +
                                          "] (now uid 0 gid "),
                std::string::npos)
          << log;
      EXPECT_NE(lines.back().message.find("stopping"), std::string::npos) << log;
    }
  }
  test::RestoreTestUsers();
}

// errno after a guard ends: 0 after its failure line, as after every failure
// line; without one, as the guard found it.
TEST_F(Credentials, ErrnoAfterTheGuardEnds) {
  struct Case {
    const char* name;
    const char* target;  // nullptr: no switch
    void (*while_switched)();
    bool line;
  };
  const std::vector<Case> cases = {
      {"nothing to restore", nullptr, [] {}, false},
      {"restored by name", "carol", [] {}, false},
      {"the recorded user left the user database", "root", [] { test::RemoveTestUser("alice"); },
       true},
      {"the recorded name finds another user", "root", [] { test::AddTestUser(kOtherAlice); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string verdict = InChild([&c] {
      test::BecomeUser(kAlice);
      const std::vector<gid_t> groups = test::SupplementaryGroups();
      {
        SDKCredentials guard;
        if (c.target != nullptr) guard.AsUser(c.target);
        c.while_switched();
        errno = EACCES;
      }
      const int after = errno;
      std::string failures;
      if (after != (c.line ? 0 : EACCES)) failures += "errno " + std::to_string(after) + "; ";
      if (!RunsAs(kAlice)) failures += "ended as " + Describe() + "; ";
      if (!c.line && test::SupplementaryGroups() != groups) {
        failures += "groups changed: " + Describe() + "; ";
      }
      return failures;
    });
    EXPECT_EQ(verdict, "");
    EXPECT_EQ(test::DrainLog().size(), c.line ? 1u : 0u);
    test::RestoreTestUsers();
  }
}

}  // namespace
}  // namespace sdk
}  // namespace orvane
