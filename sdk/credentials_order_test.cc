// Which platform calls the identity switch makes, in which order, with which
// arguments, and under the lock: checked against a scripted platform.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "orvane/identity/identity.h"
#include "orvane/sdk/credentials.h"
#include "support/child.h"
#include "support/errors.h"
#include "support/identity.h"

namespace orvane {
namespace sdk {
namespace {

class CallOrder : public testing::Test {
 protected:
  void SetUp() override {
    fake::script() = fake::Script();
    fake::script().lock_held = [] { return !MutexFree(); };
  }

  // The calls made so far, each checked to have run under the lock.
  static std::vector<std::string> TakeCalls() {
    std::vector<std::string> texts;
    for (const fake::Call& call : fake::script().calls) {
      EXPECT_TRUE(call.locked) << call.text << " ran without SDKMutex()";
      texts.push_back(call.text);
    }
    fake::script().calls.clear();
    return texts;
  }
  // The mutex is not recursive, so a try from the thread that holds it fails;
  // one that succeeds is undone at once.
  static bool MutexFree() {
    if (!SDKMutex().TryLock()) return false;
    SDKMutex().Unlock();
    return true;
  }
  const std::string lookup_ = "QUENUserGetByUID(" + std::to_string(geteuid()) + ", null)";
};

using CallList = std::vector<std::string>;

TEST_F(CallOrder, RecordOnlyThenNothingToRestore) {
  { SDKCredentials guard; }
  EXPECT_EQ(TakeCalls(), (CallList{lookup_, "QUENUserFree(root)"}));
}

TEST_F(CallOrder, TargetGoesThroughAdministratorsTestAndOneSwitch) {
  struct Case {
    const char* target;
    int admin_result;
    const char* switched_to;
  };
  const std::vector<Case> cases = {
      {"root", 0, "root"},   {"root", 1, "root"},    {"bob", 1, "root"},
      {"alice", 0, "alice"}, {"alice", -1, "alice"}, {"alice", 2, "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("target ") + c.target + ", administrators test answers " +
                 std::to_string(c.admin_result));
    fake::script().admin_result = c.admin_result;
    { SDKCredentials guard(c.target); }
    EXPECT_EQ(TakeCalls(),
              (CallList{lookup_, "QUENUserFree(root)",
                        std::string("TROVGroupIsAdminGroupMem(") + c.target + ", 0)",
                        std::string("ResetCredentialsByName(") + c.switched_to + ", true)"}));
  }
}

TEST_F(CallOrder, EverySwitchIsRequested) {
  SDKCredentials guard;
  guard.AsUser("alice");
  guard.AsUser("alice");
  EXPECT_EQ(TakeCalls(),
            (CallList{lookup_, "QUENUserFree(root)", "TROVGroupIsAdminGroupMem(alice, 0)",
                      "ResetCredentialsByName(alice, true)", "TROVGroupIsAdminGroupMem(alice, 0)",
                      "ResetCredentialsByName(alice, true)"}));
}

TEST_F(CallOrder, FailedLookupsFreeNothingAndReleaseTheLock) {
  struct Case {
    int result;
    bool gives_record;
  };
  for (const Case& c : {Case{-1, false}, Case{-5, true}, Case{0, false}, Case{3, false}}) {
    SCOPED_TRACE("lookup result " + std::to_string(c.result) +
                 (c.gives_record ? ", with a record" : ", without a record"));
    fake::script().lookup_result = c.result;
    fake::script().lookup_gives_record = c.gives_record;
    fake::script().error_code = 77;
    for (bool with_target : {false, true}) {
      SCOPED_TRACE(with_target ? "a guard with a target" : "a guard without a target");
      std::string what;
      EXPECT_EQ(test::CodeOf(
                    [with_target] {
                      if (with_target) {
                        SDKCredentials guard("root");
                      } else {
                        SDKCredentials guard;
                      }
                    },
                    &what),
                Error::kCredentialsFailed);
      EXPECT_EQ(what, "QUENUserGetByUID failed, err=77");
      EXPECT_EQ(TakeCalls(), (CallList{lookup_, "TROVCErrGet()"}));
      EXPECT_TRUE(MutexFree());
    }
  }
}

TEST_F(CallOrder, FailedSwitchThrowsAndReleasesTheLock) {
  fake::script().reset_result = false;
  SDKCredentials guard;
  errno = 0;
  std::string what;
  EXPECT_EQ(test::CodeOf([&guard] { guard.AsUser("alice"); }, &what), Error::kCredentialsFailed)
      << "a failed switch";
  EXPECT_EQ(what, "");
  EXPECT_TRUE(MutexFree());
  EXPECT_EQ(TakeCalls(),
            (CallList{lookup_, "QUENUserFree(root)", "TROVGroupIsAdminGroupMem(alice, 0)",
                      "ResetCredentialsByName(alice, true)"}));
}

// The destructor restores by the recorded name, under the lock, only when the
// ids in force differ.
TEST_F(CallOrder, RestoreByRecordedName) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the effective group";
  fake::script().user_name = "recorded";
  fake::script().on_reset = [](const std::string& name) {
    if (name == "recorded") {
      EXPECT_EQ(setegid(0), 0);
    }
  };
  {
    SDKCredentials guard;
    ASSERT_EQ(setegid(1), 0);
  }
  EXPECT_EQ(getegid(), 0u);
  EXPECT_EQ(TakeCalls(), (CallList{lookup_, "QUENUserFree(recorded)",
                                   "ResetCredentialsByName(recorded, true)"}));
}

// A platform whose failed switch leaves another identity in force (its own
// rollback failed, or it has none), or that throws once it has half made
// the switch: AsUser puts back the identity noted before
// the switch, for real, before the error leaves it. The handler runs as the
// caller, with the caller's groups; errno is 0, as after every failure line;
// and no restore by name follows, since nothing is left to restore. Both forms
// of the switch: AsUser on a guard, and the target constructor.
TEST_F(CallOrder, FailedSwitchIsUndoneBeforeTheErrorLeaves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change ids";
  identity::Ids root;
  ASSERT_TRUE(identity::CurrentIds(root));
  const identity::Ids alice{1001, 1001, {1001, 100}};
  static const gid_t kRootGroup = 0;
  struct Case {
    const char* left;
    const identity::Ids& start;
    bool (*half_switch)();  // true when it took effect
  };
  const std::vector<Case> cases = {
      {"a supplementary group added", root,
       [] {
         const gid_t groups[] = {0, 4242};
         return setgroups(2, groups) == 0;
       }},
      {"another group id", root, [] { return setegid(4242) == 0; }},
      {"root regained, nothing else", alice, [] { return seteuid(0) == 0; }},
      {"root regained with root's group as the supplementary one", alice,
       [] { return seteuid(0) == 0 && setgroups(1, &kRootGroup) == 0; }},
      {"another user's ids and groups", root,
       [] {
         return identity::ApplyIds(identity::Ids{1003, 1003, {1003}});
       }},
  };
  for (const Case& c : cases) {
    // The switch fails, or the platform throws once it has half made it.
    for (const bool throws : {false, true}) {
      for (const bool with_target : {false, true}) {
        SCOPED_TRACE(std::string("left: ") + c.left + (throws ? "; thrown" : "") +
                     (with_target ? "; target constructor" : ""));
        const test::ChildResult outcome = test::RunInChild([&c, throws, with_target] {
          if (!identity::ApplyIds(c.start)) return std::string("cannot take the start ids");
          fake::script().reset_result = false;
          std::string verdict;
          fake::script().on_reset = [&c, &verdict, throws](const std::string&) {
            if (!c.half_switch()) verdict += "the half switch failed; ";
            errno = EIO;
            if (throws) throw std::bad_alloc();
          };
          const auto check_handler = [&c, &verdict] {
            identity::Ids read;
            if (!identity::CurrentIds(read)) {
              verdict += "getgroups failed; ";
              return;
            }
            const test::Identity now = test::IdentityOf(read);
            const test::Identity start = test::IdentityOf(c.start);
            if (now != start) {
              verdict +=
                  "handler ran as " + test::Describe(now) + ", not " + test::Describe(start) + "; ";
            }
          };
          try {
            if (with_target) {
              SDKCredentials guard("alice");
            } else {
              SDKCredentials guard;
              guard.AsUser("alice");
            }
            return std::string("no error for a failed switch");
          } catch (const Error& e) {
            check_handler();
            if (throws) verdict += "an Error for the platform's exception; ";
            if (e.code() != Error::kCredentialsFailed) verdict += "wrong code; ";
            if (errno != 0) verdict += "errno " + std::to_string(errno) + " in the handler; ";
          } catch (const std::bad_alloc&) {
            check_handler();
            if (!throws) verdict += "std::bad_alloc; ";
          }
          const CallList expected = {"QUENUserGetByUID(" + std::to_string(c.start.euid) + ", null)",
                                     "QUENUserFree(root)", "TROVGroupIsAdminGroupMem(alice, 0)",
                                     "ResetCredentialsByName(alice, true)"};
          const CallList calls = TakeCalls();
          if (calls != expected) {
            verdict += "calls:";
            for (const std::string& call : calls) verdict += " " + call;
          }
          return verdict;
        });
        EXPECT_TRUE(outcome.Exited(0)) << outcome.Ending();
        EXPECT_EQ(outcome.verdict, "");
      }
    }
  }
}

// A failed switch that leaves ids no call can change any more: the process
// stops before any handler runs, rather than hand control back as another
// user.
TEST_F(CallOrder, FailedSwitchThatCannotBeUndoneStops) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change ids";
  const test::ChildResult outcome = test::RunInChild([] {
    fake::script().reset_result = false;
    fake::script().on_reset = [](const std::string&) {
      if (setresuid(1003, 1003, 1003) != 0) _exit(4);
    };
    SDKCredentials guard;
    try {
      guard.AsUser("alice");
    } catch (const Error&) {
      _exit(3);  // the handler ran: leave before the guard's own restore stops the child
    }
    return std::string("no error for a failed switch");
  });
  EXPECT_TRUE(outcome.KilledBy(SIGABRT))
      << outcome.Ending() << " (exit 3: the handler ran): " << outcome.verdict;
  EXPECT_EQ(outcome.verdict, "");
}

}  // namespace
}  // namespace sdk
}  // namespace orvane
