// Which platform calls the identity switch makes, in which order, with which
// arguments, and under the lock: checked against a scripted platform.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_platform.h"
#include "orvane/sdk/credentials.h"

namespace orvane {
namespace sdk {
namespace {

class CallOrder : public testing::Test {
 protected:
  void SetUp() override { fake::script() = fake::Script(); }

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
      try {
        if (with_target) {
          SDKCredentials guard("root");
        } else {
          SDKCredentials guard;
        }
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::kCredentialsFailed);
        EXPECT_STREQ(e.what(), "QUENUserGetByUID failed, err=77");
      }
      EXPECT_EQ(TakeCalls(), (CallList{lookup_, "TROVCErrGet()"}));
      EXPECT_TRUE(MutexFree());
    }
  }
}

TEST_F(CallOrder, FailedSwitchThrowsAndReleasesTheLock) {
  fake::script().reset_result = false;
  SDKCredentials guard;
  errno = 0;
  try {
    guard.AsUser("alice");
    ADD_FAILURE() << "no error for a failed switch";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kCredentialsFailed);
    EXPECT_STREQ(e.what(), "");
  }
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

// The target constructor delegates to the default one, so when its switch
// fails the object already exists: the destructor runs as the exception leaves
// and puts back the recorded identity that the failed switch disturbed.
TEST_F(CallOrder, FailedTargetConstructorRestoresThroughTheDestructor) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change the effective group";
  fake::script().on_reset = [](const std::string& name) {
    // The switch to alice fails half-way; the restore to root succeeds.
    const bool to_alice = name == "alice";
    EXPECT_EQ(setegid(to_alice ? 1 : 0), 0);
    fake::script().reset_result = !to_alice;
  };
  try {
    SDKCredentials guard("alice");
    ADD_FAILURE() << "no error for a failed switch";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kCredentialsFailed);
  }
  EXPECT_EQ(getegid(), 0u);
  EXPECT_TRUE(MutexFree());
  EXPECT_EQ(
      TakeCalls(),
      (CallList{lookup_, "QUENUserFree(root)", "TROVGroupIsAdminGroupMem(alice, 0)",
                "ResetCredentialsByName(alice, true)", "ResetCredentialsByName(root, true)"}));
}

}  // namespace
}  // namespace sdk
}  // namespace orvane
