// Every system call and allocation of Load, Save and the identity switch made
// to fail in turn, with each errno the kernel can return for it: once
// (transient), from then on (persistent), and, for the switch, two calls at
// once; the invariants are checked after each (the engine is harness.h; the
// operations and their invariants are here). And savers killed at random
// moments. As root in the test sandbox, with the real library, files and
// users.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "faults/harness.h"
#include "faults/interpose.h"
#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"
#include "orvane/sdk/credentials.h"
#include "support/child.h"
#include "support/errors.h"
#include "support/failure_line.h"
#include "support/fixtures.h"
#include "support/identity.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace faults {
namespace {

using collector::Collector;
using test::Describe;
using test::Identity;
using test::kDave;
using test::kRecordFolder;
using test::kRecordPath;

// False under a sanitizer or an emulator (the PowerPC build runs under qemu),
// which stretch every step.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__powerpc__)
constexpr bool kNativeSpeed = false;
#else
constexpr bool kNativeSpeed = true;
#endif
// Valgrind runs the program slowly, with allocation functions of its own.
bool UnderValgrind() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}
bool NativeSpeed() { return kNativeSpeed && !UnderValgrind(); }

// The caller's identity while a switch operation runs: the identity guard's
// failure lines must be written with it in force, once the guard has put it
// back. nullptr: no operation runs.
const Identity* caller_identity = nullptr;

// The line hook of the switch operations (interpose.h).
void CheckGuardLine(const char* line) {
  if (caller_identity == nullptr || std::strncmp(line, "credentials.cc:", 15) != 0 ||
      std::strstr(line, ") Failed [") == nullptr) {
    return;
  }
  const Identity now = test::CurrentIdentity();
  if (now != *caller_identity) {
    ReportFromHandler("line written with " + Describe(now) + ": " + line + "; ");
  }
}

// Watches the identity guard's failure lines for `caller` while it lives.
class GuardLineWatch {
 public:
  explicit GuardLineWatch(const Identity& caller) {
    caller_identity = &caller;
    faults::SetLineHook(CheckGuardLine);
  }
  ~GuardLineWatch() {
    faults::SetLineHook(nullptr);
    caller_identity = nullptr;
  }
  GuardLineWatch(const GuardLineWatch&) = delete;
  GuardLineWatch& operator=(const GuardLineWatch&) = delete;
};

// What an operation must come to when one call of the file layer fails.
enum class Expect {
  kAny,      // an identity call: the shared invariants alone judge it
  kSuccess,  // gone past: a retry, a new name, a fallback, a bigger buffer, cleanup
  kOld,      // the operation's error, the old record file in place
  kNew,      // the operation's error, the new record file in place
};

// The failure `report` injected, alone: its call, which call of its kind it
// was, its errno, and whether it recurred (a persistent failure whose call
// came again). Pairs are judged by the shared invariants alone.
struct Injection {
  LibcCall call = LibcCall::kCount;
  int ordinal = 0;
  int error = 0;
  bool recurred = false;
};
std::optional<Injection> SingleInjection(const faults::CallReport& report) {
  if (report.first_failed == LibcCall::kCount || report.second_failed != LibcCall::kCount) {
    return std::nullopt;
  }
  return Injection{report.first_failed, report.first_ordinal, report.first_errno,
                   report.injected > 1};
}

// The user database's lookups grow their buffer on ERANGE.
Expect LookupExpects(const Injection& f) {
  return f.error == ERANGE && !f.recurred ? Expect::kSuccess : Expect::kAny;
}

// A save's calls of the file layer, in order: open 1 (the folder), getrandom
// (the temporary's name), flock, open 2 (the sweep's listing), stat (the old
// file), open 3 (the unnamed file; on the named path, open 3 the refused
// unnamed file and open 4 the named temporary), fchmod, write, fsync, linkat
// (naming the unnamed file; the /proc fallback is a second one), close 1 (the
// new file), rename, fsync folder, close 2 (the folder, after the save).
Expect SaveExpects(const faults::CallReport& report) {
  const std::optional<Injection> injected = SingleInjection(report);
  if (!injected) return Expect::kAny;
  const Injection& f = *injected;
  const bool interrupted = f.error == EINTR;  // retried; never recurs
  switch (f.call) {
    case LibcCall::kGetpwnam:
    case LibcCall::kGetpwuid:
      return LookupExpects(f);
    case LibcCall::kGetrandom:  // the clock's bytes instead
    case LibcCall::kFlock:      // waited for, or saved in without the lock
      return Expect::kSuccess;
    case LibcCall::kOpen:
      // The sweep is cleanup, though when the failure recurs the new file's
      // open fails too; a named temporary's name that is taken gives way to
      // another.
      if (interrupted || (f.ordinal == 2 && !f.recurred)) return Expect::kSuccess;
      return f.ordinal == 4 && f.error == EEXIST && !f.recurred ? Expect::kSuccess : Expect::kOld;
    case LibcCall::kLinkat:
      if (f.error == ENOENT || f.error == EPERM || f.error == EACCES) {
        return Expect::kSuccess;  // through /proc, or the named temporary
      }
      return (f.error == EEXIST || interrupted) && !f.recurred ? Expect::kSuccess : Expect::kOld;
    case LibcCall::kClose:
      return f.ordinal == 1 ? Expect::kOld : Expect::kSuccess;
    case LibcCall::kFsyncFolder:
      return interrupted ? Expect::kSuccess : Expect::kNew;
    case LibcCall::kWrite:
    case LibcCall::kFsync:
      return interrupted ? Expect::kSuccess : Expect::kOld;
    case LibcCall::kStat:
    case LibcCall::kFchmod:
    case LibcCall::kRename:
      return Expect::kOld;
    default:
      return Expect::kAny;
  }
}

// The unnamed new file, refused a link by its descriptor for want of a right
// (ENOENT, EPERM), is linked through /proc/self/fd instead: two links, and
// no named temporary (a fourth open).
std::string FallbackChecks(const faults::CallReport& report) {
  const std::optional<Injection> f = SingleInjection(report);
  if (!f || f->call != LibcCall::kLinkat || f->ordinal != 1 || f->recurred ||
      (f->error != ENOENT && f->error != EPERM)) {
    return "";
  }
  const int links = report.calls_of[static_cast<int>(LibcCall::kLinkat)];
  const int opens = report.calls_of[static_cast<int>(LibcCall::kOpen)];
  if (links == 2 && opens == 3) return "";
  return "not linked through /proc (" + std::to_string(links) + " links, " + std::to_string(opens) +
         " opens); ";
}

// A load's calls of the file layer: stat (whether the file is there), open,
// fstat, read (until the end), close (of the file read, after the load).
Expect LoadExpects(const faults::CallReport& report) {
  const std::optional<Injection> injected = SingleInjection(report);
  if (!injected) return Expect::kAny;
  const Injection& f = *injected;
  switch (f.call) {
    case LibcCall::kGetpwnam:
    case LibcCall::kGetpwuid:
      return LookupExpects(f);
    case LibcCall::kOpen:
    case LibcCall::kRead:
      return f.error == EINTR ? Expect::kSuccess : Expect::kOld;
    case LibcCall::kStat:
    case LibcCall::kFstat:
      return Expect::kOld;
    case LibcCall::kClose:
      return Expect::kSuccess;
    default:
      return Expect::kAny;
  }
}

class Faults : public test::SandboxTest {
 protected:
  void SetUp() override {
    test::SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The log's socket is opened by the first line and kept: open it now, so
    // that the descriptor count shows leaks only.
    syslog(LOG_ERR, "faults: opening the log");
    (void)test::DrainOwnLog();
    MakeRecordFolder();
    PutFile(kRecordPath, kOldText);
    registry_.emplace();  // three records, loaded as alice would
    registry_->RecordQuery(1, Json::Value());
    new_text_ = JsonToString(registry_->Dump()) + "\n";
    dump_ = JsonToString(registry_->Dump());
    test::BecomeUser(test::kAlice);
    alice_ = test::CurrentIdentity();
    test::ResetToRoot();
    root_ = test::CurrentIdentity();
  }
  void TearDown() override {
    registry_.reset();
    test::SandboxTest::TearDown();
  }

  // The scene for a file operation: the old file, the caller alice.
  void OldFileAsAlice() {
    test::ResetToRoot();
    PutFile(kRecordPath, kOldText);
    test::BecomeUser(test::kAlice);
  }

  // Load appends the old file's records to the registry, or fails with
  // Error::kCredentialsFailed or kCollectorLoadFailed and leaves the registry
  // as it was.
  Operation LoadOperation() {
    return {"Load",
            {Error::kCredentialsFailed, Error::kCollectorLoadFailed},
            [this] { OldFileAsAlice(); },
            [this] { registry_->Load(); },
            [this](const Outcome& outcome, const faults::CallReport& report) {
              std::string broken = IdentityCheck(alice_);
              const std::string now = JsonToString(registry_->Dump());
              if (!outcome.failed()) {
                // The registry grew by the file's three records: put it back.
                const Json::Value dump = registry_->Dump();
                if (dump.size() != 6) broken += "registry of " + std::to_string(dump.size()) + "; ";
                ResetRegistry();
              } else if (now != dump_) {
                broken += "registry changed; ";
              }
              broken += Judge(LoadExpects(report), outcome, Error::kCollectorLoadFailed);
              return broken;
            },
            nullptr,
            false,
            true};  // the registry keeps the room it reserved
  }

  // The record file is the old one or the new one, and no temporary is
  // left, or one is left only where its removal failed and the next Save
  // sweeps it. As root; back to alice afterwards.
  std::string FileChecks(const faults::CallReport& report, bool may_be_new) {
    std::string broken;
    test::ResetToRoot();
    // The files that made an injected clash real are not the save's.
    for (const std::string& name : faults::TakePlantedClashes()) {
      (void)unlink((std::string(kRecordFolder) + "/" + name).c_str());
    }
    const std::string text = FileText(kRecordPath);
    if (text != kOldText && !(may_be_new && text == new_text_)) {
      broken +=
          text == new_text_ ? "the new file is in place; " : "the file is neither old nor new; ";
    }
    if (test::FolderNames(kRecordFolder) != std::vector<std::string>{"search.data"}) {
      const bool cleanup_failed =
          report.first_failed == LibcCall::kUnlink || report.second_failed == LibcCall::kUnlink;
      if (!cleanup_failed) {
        broken += "temporary file left; ";
      } else {
        test::BecomeUser(test::kAlice);
        try {
          registry_->Save();
        } catch (const Error&) {
          broken += "the save after a failed cleanup failed; ";
        }
        (void)test::DrainOwnLog();
        test::ResetToRoot();
        if (test::FolderNames(kRecordFolder) != std::vector<std::string>{"search.data"}) {
          broken += "the next save left the temporary file; ";
        }
      }
    }
    test::BecomeUser(test::kAlice);
    return broken;
  }

  // What the outcome of one run must be, against `expect`: success, or the
  // operation's `code` with the old record file or with the new one.
  std::string Judge(Expect expect, const Outcome& outcome, int code) {
    if (expect == Expect::kAny) return "";
    if (expect == Expect::kSuccess) {
      return outcome.failed() ? "failed with code " + std::to_string(outcome.code) +
                                    " where it must go past the failure; "
                              : "";
    }
    std::string broken;
    if (outcome.code != code)
      broken += "code " + std::to_string(outcome.code) + ", not " + std::to_string(code) + "; ";
    test::ResetToRoot();
    const std::string text = FileText(kRecordPath);
    test::BecomeUser(test::kAlice);
    if (expect == Expect::kOld && text != kOldText) broken += "the old file is not in place; ";
    if (expect == Expect::kNew && text != new_text_) broken += "the new file is not in place; ";
    return broken;
  }

  // Save writes the registry, or fails with Error::kCredentialsFailed or
  // kCollectorSaveFailed and the old file byte for byte; only a failure of the
  // folder's sync after the rename leaves the new file in place, and a failed
  // sync of the file itself never does.
  Operation SaveOperation() {
    return {"Save",
            {Error::kCredentialsFailed, Error::kCollectorSaveFailed},
            [this] { OldFileAsAlice(); },
            [this] { registry_->Save(); },
            [this](const Outcome& outcome, const faults::CallReport& report) {
              std::string broken = IdentityCheck(alice_);
              // The folder is opened first; only its sync follows the rename.
              const bool after_rename = report.first_failed == LibcCall::kFsyncFolder ||
                                        report.second_failed == LibcCall::kFsyncFolder;
              if (!outcome.failed()) {
                test::ResetToRoot();
                if (FileText(kRecordPath) != new_text_) broken += "the new file is not in place; ";
                test::BecomeUser(test::kAlice);
                broken += FileChecks(report, true);
              } else {
                broken += FileChecks(report, after_rename);
              }
              broken += Judge(SaveExpects(report), outcome, Error::kCollectorSaveFailed);
              broken += FallbackChecks(report);
              if (JsonToString(registry_->Dump()) != dump_) broken += "registry changed; ";
              return broken;
            },
            [this] { return FileChecks(faults::CallReport(), true); },
            false};
  }

  // A guard that switches `from` a user `to` a target and back; with
  // `in_handler`, a default guard whose failed AsUser is caught by caller
  // code, which checks the identity it runs with. The guard's failure lines
  // are written with the caller's identity in force.
  Operation SwitchOperation(const char* name, const test::TestUser& from, const char* to,
                            const test::TestUser& during, bool in_handler) {
    return {name,
            {Error::kCredentialsFailed},
            [from] {
              test::ResetToRoot();
              test::BecomeUser(from);
            },
            [this, from, to, during, in_handler] {
              const Identity& before = from.uid == 0 ? root_ : alice_;
              const GuardLineWatch watch(before);
              if (!in_handler) {
                sdk::SDKCredentials guard(to);
                switched_ok_ = geteuid() == during.uid && getegid() == during.gid;
                return;
              }
              sdk::SDKCredentials guard;
              try {
                guard.AsUser(to);
              } catch (const Error&) {
                const faults::Unobserved unobserved;
                const Identity now = test::CurrentIdentity();
                if (!(now == before)) {
                  ReportFromHandler("caller's handler ran with " + Describe(now) + "; ");
                }
                throw;
              }
              switched_ok_ = geteuid() == during.uid && getegid() == during.gid;
            },
            [this, from](const Outcome& outcome, const faults::CallReport&) {
              std::string broken = IdentityCheck(from.uid == 0 ? root_ : alice_);
              if (!outcome.failed() && !switched_ok_) broken += "switched to other ids; ";
              switched_ok_ = false;
              return broken;
            },
            nullptr,
            true};
  }

  void ResetRegistry() {
    test::ResetToRoot();
    PutFile(kRecordPath, kOldText);
    registry_.emplace();
    registry_->RecordQuery(1, Json::Value());
    test::BecomeUser(test::kAlice);
  }

  std::vector<Operation> SwitchOperations() {
    return {
        SwitchOperation("switch root to alice", test::kRoot, "alice", test::kAlice, false),
        SwitchOperation("switch alice to root", test::kAlice, "root", test::kRoot, false),
        SwitchOperation("switch alice to carol", test::kAlice, "carol", test::kCarol, false),
        SwitchOperation("AsUser root to alice, handler", test::kRoot, "alice", test::kAlice, true),
        SwitchOperation("AsUser alice to carol, handler", test::kAlice, "carol", test::kCarol,
                        true)};
  }
  std::vector<Operation> Operations() {
    std::vector<Operation> ops = {LoadOperation(), SaveOperation()};
    for (Operation& op : SwitchOperations()) ops.push_back(std::move(op));
    return ops;
  }

  static constexpr char kOldText[] =
      R"([{"uid":1,"search_count":4},{"uid":2,"search_count":0},{"uid":3}])";
  std::optional<Collector> registry_;
  std::string new_text_;
  std::string dump_;
  Identity alice_;
  Identity root_;
  bool switched_ok_ = false;
};

// Every call of each operation fails with each errno of its table, once and
// from then on; every call listed in the interposer's table is reached.
TEST_F(Faults, EverySystemCallFailsInTurn) {
  std::set<LibcCall> reached;
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    Injector injector(op);
    if (!injector.Trace()) continue;
    for (FailureMode mode : {FailureMode::kTransient, FailureMode::kPersistent}) {
      const Figures figures = injector.Inject(mode);
      PrintFigures(op.name, ModeName(mode), figures);
      EXPECT_GT(figures.points, 0);
    }
    reached.insert(injector.reached().begin(), injector.reached().end());
  }
  // The named temporary's path, the rest of the table.
  faults::SetRefuseTmpfile(true);
  {
    const Operation save = SaveOperation();
    Injector injector(save);
    if (injector.Trace()) {
      for (FailureMode mode : {FailureMode::kTransient, FailureMode::kPersistent}) {
        PrintFigures("Save, named temporary", ModeName(mode), injector.Inject(mode));
      }
    }
    reached.insert(injector.reached().begin(), injector.reached().end());
  }
  faults::SetRefuseTmpfile(false);
  // A text of several buffers: a write that fails after others went through
  // leaves the old file, as a first one that fails does.
  for (unsigned int uid = 4; uid <= 6000; ++uid) registry_->RecordQuery(uid, Json::Value());
  new_text_ = JsonToString(registry_->Dump()) + "\n";
  dump_ = JsonToString(registry_->Dump());
  EXPECT_GT(new_text_.size(), std::size_t{2} << 16) << "the text fits two 64 KiB buffers";
  {
    const Operation save = SaveOperation();
    Injector injector(save);
    if (injector.Trace()) {
      for (FailureMode mode : {FailureMode::kTransient, FailureMode::kPersistent}) {
        PrintFigures("Save, several buffers", ModeName(mode), injector.Inject(mode));
      }
    }
  }
  for (int i = 0; i < faults::kCallCount; ++i) {
    EXPECT_TRUE(reached.count(static_cast<LibcCall>(i)) == 1)
        << faults::CallName(static_cast<LibcCall>(i)) << " is listed but no operation reaches it";
  }
}

// Two calls of a switch fail at once: the second failure hits the rollback
// of the first, or the restore. No caller code ever runs with other ids: the
// identity is put back, or the process stops first.
TEST_F(Faults, TwoSystemCallsOfASwitchFail) {
  for (const Operation& op : SwitchOperations()) {
    SCOPED_TRACE(op.name);
    Injector injector(op);
    if (!injector.Trace()) continue;
    const Figures figures = injector.Inject(FailureMode::kPair);
    PrintFigures(op.name, ModeName(FailureMode::kPair), figures);
    EXPECT_GT(figures.points, 0);
  }
}

// The platform's switch from alice to carol is refused carol's user id, and
// its rollback fails too, leaving neither identity: alice's ids with carol's
// groups, or root with alice's group and groups. The guard puts alice back
// before it writes its failure line, which reports the switch's errno and
// follows the platform's own line; the caller's handler runs as alice.
TEST_F(Faults, SwitchLineIsWrittenOnceTheCallerIsBack) {
  const Operation op =
      SwitchOperation("AsUser alice to carol, handler", test::kAlice, "carol", test::kCarol, true);
  // Call `kind`'s first call after call `after` (from 1) of `op` under `plan`.
  const auto call_after = [&op](const Plan& plan, LibcCall kind, int after) {
    op.prepare();
    ArmCalls(plan);
    (void)faults::Run(op.operation);
    std::vector<LibcCall> kinds(64);
    const int n = std::min(CallTrace(kinds.data(), static_cast<int>(kinds.size())),
                           static_cast<int>(kinds.size()));
    (void)DisarmCalls();
    (void)test::DrainOwnLog();
    for (int i = after; i < n; ++i) {
      if (kinds[static_cast<size_t>(i)] == kind) return i + 1;
    }
    return 0;
  };
  // The switch's seteuid(carol): its last step, after its setgroups.
  const int switch_seteuid =
      call_after(Plan(), LibcCall::kSeteuid, call_after(Plan(), LibcCall::kSetgroups, 0));
  ASSERT_GT(switch_seteuid, 0);
  struct Case {
    const char* left;
    LibcCall rollback_call;  // refused in the platform's rollback
  };
  for (const Case& c : {Case{"alice's ids with carol's groups", LibcCall::kSetgroups},
                        Case{"root with alice's group and groups", LibcCall::kSeteuid}}) {
    SCOPED_TRACE(c.left);
    const int rollback =
        call_after(Plan{switch_seteuid, 0, 0, false}, c.rollback_call, switch_seteuid);
    ASSERT_GT(rollback, 0);
    const test::ChildResult child = test::RunInChild([&] {
      ArmCalls(Plan{switch_seteuid, rollback, 0, false});
      const Outcome outcome = faults::Run(op.operation);
      const CallReport report = DisarmCalls();
      std::string broken = IdentityCheck(alice_);
      if (outcome.code != Error::kCredentialsFailed) broken += "no 503; ";
      if (report.second_failed != c.rollback_call) broken += "the rollback's call not failed; ";
      return broken;
    });
    EXPECT_EQ(test::VerdictOf(child), "");
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0].message.rfind("ResetCredentialsByName: cannot put back uid 1001 gid 1001", 0), 0u)
        << lines[0].message;
    EXPECT_TRUE(test::OneFailureLine({lines[1]}, "!ResetCredentialsByName(target_username)",
                                     ", reason:  [err: " + std::string(std::strerror(EPERM)) + "]",
                                     test::Caller(child.pid, test::kAlice.uid)));
  }
}

// The groups change between their count and their read (another thread's
// setgroups, as the interposer plays it). The snapshot before a switch reads
// them again: a caller without supplementary groups never gets group 0 from
// a failed switch, a change seen as EINVAL is no failure; groups that keep
// changing fail the snapshot, and nothing is switched.
TEST_F(Faults, GroupsChangingWhileReadAreReadAgain) {
  struct Case {
    const char* name;
    bool no_groups;  // the caller, alice, has no supplementary groups
    int changes;     // reads that see a change; -1: every read
    const char* target;
    const char* condition;  // of the failure line; nullptr: the switch succeeds
  };
  const std::vector<Case> cases = {
      {"no groups, changed once, failed switch", true, 1, "nosuchuser",
       "!ResetCredentialsByName(target_username)"},
      {"alice's groups, changed once", false, 1, "carol", nullptr},
      {"no groups, changing", true, -1, "carol", "!identity::CurrentIds(before)"},
      {"alice's groups, changing", false, -1, "carol", "!identity::CurrentIds(before)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ResetToRoot();
    test::BecomeUser(test::kAlice);
    if (c.no_groups) {
      ASSERT_EQ(seteuid(0), 0);
      ASSERT_EQ(setgroups(0, nullptr), 0);
      ASSERT_EQ(seteuid(test::kAlice.uid), 0);
    }
    const Identity before = test::CurrentIdentity();
    bool switched = false;
    {
      sdk::SDKCredentials guard;
      faults::SetGroupsChangeWhileRead(c.changes);
      try {
        guard.AsUser(c.target);
        switched = true;
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), Error::kCredentialsFailed);
      }
      faults::SetGroupsChangeWhileRead(0);
      if (switched) {
        EXPECT_TRUE(test::RunsAs(test::kCarol));
      } else {
        EXPECT_EQ(test::CurrentIdentity(), before) << "after the failed switch";
      }
    }
    EXPECT_EQ(test::CurrentIdentity(), before) << "after the guard";
    EXPECT_EQ(switched, c.condition == nullptr);
    const std::vector<test::LogLine> lines = test::DrainOwnLog();
    if (c.condition == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.size() << " lines, the first " << lines[0].message;
    } else if (c.changes < 0) {
      EXPECT_TRUE(test::OneFailureLine(lines, c.condition,
                                       ", reason:  [err: " + std::string(std::strerror(EAGAIN))));
    } else {
      EXPECT_TRUE(test::OneFailureLine(lines, c.condition));
    }
  }
}

TEST_F(Faults, EveryAllocationFailsInTurn) {
  faults::ArmAllocations(1);
  bool injects = false;
  try {
    ::operator delete(::operator new(16));  // a call, which is never elided
  } catch (const std::bad_alloc&) {
    injects = true;
  }
  faults::DisarmAllocations();
  if (!injects) GTEST_SKIP() << "operator new is not this program's here (Valgrind replaces it)";
  std::vector<Operation> ops = Operations();
  // A user in 40 groups, more than the read-back room on the stack holds.
  Operation many_groups =
      SwitchOperation("switch root to dave, 40 groups", test::kRoot, "dave", kDave, false);
  many_groups.prepare = [prepare = many_groups.prepare] {
    test::ResetToRoot();
    test::RestoreTestUsers();
    test::AddTestUser(kDave, 40);
    prepare();
  };
  ops.push_back(std::move(many_groups));
  // Alice's uid under a name too long to be copied without memory: the end of
  // the guard sets her ids directly when the copy for its restore by name
  // cannot be made.
  Operation long_name = SwitchOperation("switch alice, a long name, to root", test::kAlice, "root",
                                        test::kRoot, false);
  long_name.prepare = [prepare = long_name.prepare] {
    test::ResetToRoot();
    test::RestoreTestUsers();
    test::AddTestUser(
        test::TestUser{"alice-under-a-long-name", test::kAlice.uid, test::kAlice.gid});
    prepare();
  };
  ops.push_back(std::move(long_name));
  Json::Value object(Json::objectValue);
  object["name"] = "a name long enough to be allocated";
  object["nested"]["list"].append(1);
  const auto other_only = [](const Outcome& outcome, const faults::CallReport&) {
    return outcome.other;
  };
  ops.push_back({"GetJsonValue",
                 {},
                 [] {},
                 [object] {
                   std::string out = "preset";
                   try {
                     GetJsonValue(out, object, "name", true);
                   } catch (...) {
                     if (out != "preset") throw std::runtime_error("output changed on failure");
                     throw;
                   }
                 },
                 other_only,
                 nullptr});
  ops.push_back({"JsonApplyChanges",
                 {},
                 [] {},
                 [object] {
                   Json::Value target = object;
                   Json::Value changes(Json::objectValue);
                   changes["nested"]["list"] = Json::Value();
                   changes["added"]["deep"] = "value";
                   JsonApplyChanges(target, changes);
                 },
                 other_only,
                 nullptr});
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    const Figures figures = InjectAllocations(op);
    PrintFigures(op.name, faults::MallocReplaced() ? "new+malloc" : "new only", figures);
    EXPECT_GT(figures.points, 0);
  }
}

// A saver that never lets go of the folder's lock (stopped, or hung on its
// disk) holds a Save two minutes, no less and not much more, on a clock of the
// test's own; the Save then fails 505 with EWOULDBLOCK and the old file.
TEST_F(Faults, LockHeldForeverIsWaitedForTwoMinutes) {
  OldFileAsAlice();
  test::ResetToRoot();
  const int holder = open(kRecordFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX), 0);
  test::BecomeUser(test::kAlice);
  faults::SetFakeClock(true);
  const auto start = std::chrono::steady_clock::now();
  const int code = test::CodeOf([this] { registry_->Save(); });
  const auto waited = std::chrono::steady_clock::now() - start;
  faults::SetFakeClock(false);
  test::ResetToRoot();
  ASSERT_EQ(close(holder), 0);
  EXPECT_EQ(code, Error::kCollectorSaveFailed);
  EXPECT_GE(waited, std::chrono::minutes(2));
  EXPECT_LT(waited, std::chrono::minutes(2) + std::chrono::milliseconds(100));
  EXPECT_EQ(FileText(kRecordPath), kOldText);
  const std::vector<test::LogLine> lines = test::DrainOwnLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find(std::string("[err: ") + std::strerror(EWOULDBLOCK) + "]"),
            std::string::npos)
      << lines[0].message;
}

// A service that closed its standard descriptors without reopening them, and
// a thread that still writes to them: no descriptor of a save or a load is
// one of them, so no stray text ever lands in the record file. On both
// temporary-file paths; the first saves have each of their opens interrupted
// once, and the open made again may get descriptor 0.
TEST_F(Faults, StandardDescriptorsClosedNeverReachTheRecordFile) {
  test::ResetToRoot();
  for (const bool refuse_tmpfile : {false, true}) {
    SCOPED_TRACE(refuse_tmpfile ? "named temporary" : "unnamed new file");
    faults::SetRefuseTmpfile(refuse_tmpfile);
    int kept[3];
    for (int fd = 0; fd <= 2; ++fd) {
      kept[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
      ASSERT_GE(kept[fd], 3);
      ASSERT_EQ(close(fd), 0);
    }
    const size_t open_before = test::FolderNames("/proc/self/fd").size();
    std::atomic<bool> stop{false};
    // The raw system call: a sanitizer that watches descriptors would take
    // this deliberate misuse for the race it is.
    std::thread noise([&stop] {
      static const char kNoise[] = "stray diagnostic\n";
      while (!stop) {
        for (int fd = 0; fd <= 2; ++fd) (void)syscall(SYS_write, fd, kNoise, sizeof(kNoise) - 1);
      }
    });
    std::string broken;
    const faults::Errnos open_errnos = faults::CallErrnos(LibcCall::kOpen);
    const int eintr =
        static_cast<int>(std::find(open_errnos.begin, open_errnos.begin + open_errnos.size, EINTR) -
                         open_errnos.begin);
    std::vector<int> opens;  // the indices of the first save's opens among its calls
    for (unsigned int round = 0; round < 300 && broken.empty(); ++round) {
      registry_->RecordQuery(round % 7, Json::Value());
      const bool interrupted = round >= 1 && round <= opens.size();
      faults::ArmCalls(interrupted ? faults::Plan{opens[round - 1], 0, eintr, false}
                                   : faults::Plan());
      try {
        registry_->Save();
      } catch (const Error& e) {
        (void)faults::DisarmCalls();
        broken = "save " + std::to_string(round) + " failed: " + e.what();
        break;
      }
      const faults::CallReport report = faults::DisarmCalls();
      if (round == 0) {
        std::vector<LibcCall> kinds(static_cast<size_t>(report.calls));
        (void)faults::CallTrace(kinds.data(), report.calls);
        for (size_t i = 0; i < kinds.size(); ++i) {
          if (kinds[i] == LibcCall::kOpen) opens.push_back(static_cast<int>(i) + 1);
        }
      }
      const std::string expected = JsonToString(registry_->Dump()) + "\n";
      if (FileText(kRecordPath) != expected)
        broken = "save " + std::to_string(round) + " wrote other text";
    }
    const std::string saved = JsonToString(registry_->Dump());
    std::string loaded;
    try {
      loaded = JsonToString(Collector().Dump());
    } catch (const Error& e) {
      loaded = e.what();
    }
    stop = true;
    noise.join();
    // Every descriptor held back was closed, and every file held on one
    // lost its name.
    const size_t open_after = test::FolderNames("/proc/self/fd").size();
    const std::vector<std::string> names = test::FolderNames(kRecordFolder);
    for (int fd = 0; fd <= 2; ++fd) {
      ASSERT_EQ(dup2(kept[fd], fd), fd);
      ASSERT_EQ(close(kept[fd]), 0);
    }
    EXPECT_EQ(broken, "");
    EXPECT_EQ(loaded, saved);
    EXPECT_EQ(open_after, open_before);
    EXPECT_EQ(names, std::vector<std::string>{"search.data"});
    faults::SetRefuseTmpfile(false);
  }
  (void)test::DrainOwnLog();
}

// Which refusals of an unnamed new file send a save to the named temporary:
// those that say the file system or kernel has none. Any other is the save's
// failure, reported with its errno, and the old file stays.
TEST_F(Faults, RefusedUnnamedFileTakesTheNamedPathOnlyWhereUnsupported) {
  struct Case {
    int error;
    bool named_path;
  };
  const Case cases[] = {{EOPNOTSUPP, true}, {EISDIR, true},  {EINVAL, true},
                        {ENOSYS, true},     {ENOSPC, false}, {EACCES, false}};
  const Operation save = SaveOperation();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.error));
    save.prepare();
    faults::SetRefuseTmpfile(true, c.error);
    const Outcome outcome = faults::Run(save.operation);
    faults::SetRefuseTmpfile(false);
    const std::vector<test::LogLine> lines = test::DrainOwnLog();
    test::ResetToRoot();
    if (c.named_path) {
      EXPECT_FALSE(outcome.failed()) << "code " << outcome.code;
      EXPECT_EQ(FileText(kRecordPath), new_text_);
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(outcome.code, Error::kCollectorSaveFailed);
      EXPECT_EQ(FileText(kRecordPath), kOldText);
      ASSERT_EQ(lines.size(), 1U);
      EXPECT_NE(lines[0].message.find(std::string("[err: ") + std::strerror(c.error) + "]"),
                std::string::npos)
          << lines[0].message;
    }
    EXPECT_EQ(test::FolderNames(kRecordFolder), std::vector<std::string>{"search.data"});
    test::BecomeUser(test::kAlice);
  }
}

// A folder that cannot be locked (flock refused for good) is saved in all the
// same, and a temporary there, which could be a live saver's, is left alone.
TEST_F(Faults, UnlockableFolderIsSavedInWithoutSweeping) {
  const Operation save = SaveOperation();
  save.prepare();
  ArmCalls(Plan());
  (void)faults::Run(save.operation);
  const int calls = DisarmCalls().calls;
  std::vector<LibcCall> trace(static_cast<size_t>(calls));
  (void)faults::CallTrace(trace.data(), calls);
  const auto flock_call = std::find(trace.begin(), trace.end(), LibcCall::kFlock);
  ASSERT_NE(flock_call, trace.end());
  const int flock_number = static_cast<int>(flock_call - trace.begin()) + 1;
  const std::string live = kRecordPath + ".tmp.0123456789abcdef";
  const faults::Errnos errnos = faults::CallErrnos(LibcCall::kFlock);
  for (int pick = 0; pick < errnos.size; ++pick) {
    const int error = errnos.begin[pick];
    if (error != ENOLCK && error != EOPNOTSUPP && error != EBADF) continue;
    SCOPED_TRACE(std::strerror(error));
    save.prepare();
    test::ResetToRoot();
    PutFile(live, "a live saver's");
    test::BecomeUser(test::kAlice);
    ArmCalls(Plan{flock_number, 0, pick, true});
    const Outcome outcome = faults::Run(save.operation);
    const faults::CallReport report = DisarmCalls();
    EXPECT_EQ(report.first_failed, LibcCall::kFlock);
    EXPECT_FALSE(outcome.failed()) << "code " << outcome.code;
    EXPECT_EQ(test::DrainOwnLog().size(), 0U);
    test::ResetToRoot();
    EXPECT_EQ(FileText(kRecordPath), new_text_);
    EXPECT_EQ(FileText(live), "a live saver's");
    ASSERT_EQ(unlink(live.c_str()), 0);
    test::BecomeUser(test::kAlice);
  }
}

// Savers killed at random moments, at full speed: every kill leaves a
// complete record file, old or new, which a fresh registry loads as the old
// records or the new ones. A kill between naming the new file and the rename
// leaves its temporary behind; the next save, holding the folder's lock,
// removes every such one, so none outlives it. Each temporary-file path is
// killed saving the fixture's registry of four records (many kills, for the
// figures) and one of 3000 more, whose file takes many writes to fill.
TEST_F(Faults, KilledSaversLeaveNoTemporaryFiles) {
  struct Mode {
    const char* name;
    bool refuse_tmpfile;
    unsigned int added_records;  // to the fixture's registry
    int kills;
  };
  const int scale = NativeSpeed() ? 1 : 4;
  int left_on_path[2] = {0, 0};  // unnamed new file, named temporary
  for (const Mode& mode : {Mode{"unnamed new file", false, 0, 1000 / scale},
                           Mode{"named temporary", true, 0, 200 / scale},
                           Mode{"unnamed new file, 3000 more records", false, 3000, 20 / scale},
                           Mode{"named temporary, 3000 more records", true, 3000, 20 / scale}}) {
    SCOPED_TRACE(mode.name);
    test::ResetToRoot();
    PutFile(kRecordPath, kOldText);
    const std::string old_dump = JsonToString(Collector().Dump());
    std::optional<Collector> larger;
    Collector* saver = &*registry_;
    if (mode.added_records > 0) {
      larger.emplace();
      for (unsigned int uid = 100; uid < 100 + mode.added_records; ++uid) {
        larger->RecordQuery(uid, Json::Value());
      }
      saver = &*larger;
    }
    const std::string new_dump = JsonToString(saver->Dump());
    const std::string new_text = new_dump + "\n";
    int left_by_kills = 0;
    int left_after_save = 0;
    unsigned int seed = 2024;
    for (int kill_number = 0; kill_number < mode.kills; ++kill_number) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        faults::SetRefuseTmpfile(mode.refuse_tmpfile);
        for (;;) saver->Save();
      }
      usleep(static_cast<useconds_t>(1000 + rand_r(&seed) % 8000));
      ASSERT_EQ(kill(child, SIGKILL), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status << " after kill " << kill_number;
      const std::string text = FileText(kRecordPath);
      ASSERT_TRUE(text == kOldText || text == new_text) << "torn file after kill " << kill_number;
      // Throws when the file is torn.
      const std::string reloaded = JsonToString(Collector().Dump());
      ASSERT_TRUE(reloaded == old_dump || reloaded == new_dump)
          << "a fresh registry holds neither the old nor the new records after kill "
          << kill_number;
      left_by_kills += static_cast<int>(test::FolderNames(kRecordFolder).size()) - 1;
      // The same temporary-file path as the killed saver's.
      faults::SetRefuseTmpfile(mode.refuse_tmpfile);
      saver->Save();
      faults::SetRefuseTmpfile(false);
      const std::vector<std::string> after = test::FolderNames(kRecordFolder);
      left_after_save += static_cast<int>(after.size()) - 1;
      ASSERT_EQ(after, std::vector<std::string>{"search.data"}) << "after kill " << kill_number;
    }
    // A kill leaves a temporary only when it lands while the new file has its
    // temporary name and the rename has not run yet: for the unnamed file from
    // its link on, the last few calls of a save; for the named temporary from
    // its creation on, its write and sync included, so a larger share of kills
    // lands there. None is ever left after one more save, which sweeps them
    // under the folder's lock. The kill counts are what the full-speed build
    // runs in a few seconds (a quarter under a sanitizer or an emulator); the
    // named path, the fallback for file systems without O_TMPFILE, needs fewer
    // to show its share. The larger registry's rows are there for its whole
    // records across many writes: with 20 kills, each kill that leaves a
    // temporary counts 50 per 1,000.
    std::printf(
        "[ figures  ] %s: %d kills; per 1,000 kills %.1f left a temporary file, "
        "%.1f were left after one more save\n",
        mode.name, mode.kills, 1000.0 * left_by_kills / mode.kills,
        1000.0 * left_after_save / mode.kills);
    left_on_path[mode.refuse_tmpfile ? 1 : 0] += left_by_kills;
  }
  // The sweep was put to work on both paths: some kill left a temporary. At
  // full speed only: under Valgrind or an emulator a save's moment between
  // link and rename is so short a share of it that the kills may all miss.
  if (NativeSpeed()) {
    EXPECT_GT(left_on_path[0], 0) << "no kill left an unnamed file's temporary";
    EXPECT_GT(left_on_path[1], 0) << "no kill left a named temporary";
  }
  (void)test::DrainLog();
}

}  // namespace
}  // namespace faults
}  // namespace orvane
