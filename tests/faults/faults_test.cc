// Every system call and allocation of Load, Save and the identity switch made
// to fail in turn, for each errno of a table, with the invariants checked
// after each single failure; and savers killed at random moments. As root
// in the test sandbox, with the real library, files and users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "faults/interpose.h"
#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"
#include "orvane/sdk/credentials.h"
#include "sandbox/files.h"
#include "sandbox/sandbox.h"

namespace orvane {
namespace {

using collector::Collector;
using collector::kCollectorRecordPath;
using faults::Call;

constexpr char kFolder[] = "/var/packages/Orvane/etc";
const std::string kPath = kCollectorRecordPath;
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
// Every failure point must have been reached well before this.
constexpr int kMaxPoints = 5000;

struct ErrnoCase {
  const char* name;
  int error;
};
const ErrnoCase kErrnos[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EROFS", EROFS},
                             {"EMFILE", EMFILE}, {"EINTR", EINTR},   {"EPERM", EPERM},
                             {"ENOMEM", ENOMEM}};

// The effective identity, supplementary groups included.
struct Identity {
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;
  bool operator==(const Identity& o) const {
    return euid == o.euid && egid == o.egid && groups == o.groups;
  }
};
Identity Current() { return {geteuid(), getegid(), test::SupplementaryGroups()}; }

// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> Entries(const char* folder) {
  std::vector<std::string> names;
  (void)test::ListFolder(folder, &names);
  return names;
}

int OpenDescriptors() { return static_cast<int>(Entries("/proc/self/fd").size()); }

// How one run of an operation ended.
struct Outcome {
  int code = 0;            // of the orvane::Error thrown; 0: none
  bool bad_alloc = false;  // std::bad_alloc passed
  std::string other;       // any other exception: always a violation
  int errno_after = 0;
  bool allocation_mode = false;  // an allocation was failed, not a call
  bool failed() const { return code != 0 || bad_alloc || !other.empty(); }
};

Outcome Run(const std::function<void()>& operation) {
  Outcome outcome;
  try {
    operation();
  } catch (const Error& e) {
    outcome.code = e.code();
  } catch (const std::bad_alloc&) {
    outcome.bad_alloc = true;
  } catch (const Json::Exception& e) {
    // How jsoncpp reports memory it could not allocate.
    outcome.bad_alloc = std::strstr(e.what(), "Failed to allocate") != nullptr;
    if (!outcome.bad_alloc) outcome.other = e.what();
  } catch (const std::exception& e) {
    outcome.other = e.what();
  }
  outcome.errno_after = errno;
  return outcome;
}

// One operation under test: `prepare` sets the scene (nothing injected),
// `operation` runs armed, `check` returns the broken invariants ("" when all
// held) given the outcome, the failed call (kCount: none was injected) and the
// log lines.
struct Operation {
  const char* name;
  std::function<void()> prepare;
  std::function<void()> operation;
  std::function<std::string(const Outcome&, Call, const std::vector<test::LogLine>&)> check;
};

// A line from one of the checks these operations pass through.
bool IsFailureLine(const test::LogLine& line) {
  return line.message.find(") Failed [") != std::string::npos;
}
bool IsRestoreLine(const test::LogLine& line) {
  return line.message.find("Failed [!ResetCredentialsByName(username_)]") != std::string::npos ||
         line.message.find("Failed [!IdsInForce(euid_, egid_)]") != std::string::npos;
}

// The invariants every operation shares: an error is one of `codes` with
// exactly one failure line and errno 0; a success has no line but that of a
// restore that was then mended; the identity is what it was. When an
// allocation was failed, std::bad_alloc may pass (the failure model allows
// it outside the file work) and syslog itself may have lost the line.
std::string CommonChecks(const Outcome& outcome, const std::vector<int>& codes,
                         const std::vector<test::LogLine>& lines, const Identity& before) {
  std::string broken;
  if (!outcome.other.empty()) broken += "unexpected exception: " + outcome.other + "; ";
  if (outcome.bad_alloc && !outcome.allocation_mode) broken += "std::bad_alloc escaped; ";
  const bool one_line = lines.size() == 1 && IsFailureLine(lines[0]);
  if (outcome.code != 0) {
    if (std::find(codes.begin(), codes.end(), outcome.code) == codes.end()) {
      broken += "code " + std::to_string(outcome.code) + "; ";
    }
    if (!one_line && !(outcome.allocation_mode && lines.empty())) {
      broken += std::to_string(lines.size()) + " lines for one failure; ";
    }
    if (outcome.errno_after != 0) {
      broken += "errno " + std::to_string(outcome.errno_after) + " after the error; ";
    }
  } else if (!outcome.failed()) {
    if (lines.size() > 1 || (lines.size() == 1 && !IsRestoreLine(lines[0]))) {
      broken += std::to_string(lines.size()) + " lines for a success; ";
    }
  }
  if (!(Current() == before)) {
    broken += "identity now euid " + std::to_string(geteuid()) + " egid " +
              std::to_string(getegid()) + "; ";
  }
  return broken;
}

struct Figures {
  int points = 0;
  int held = 0;
};

// Fails the N-th interposed call with `error` for N = 1, 2, ... until the
// operation runs through with nothing left to inject.
Figures InjectCalls(const Operation& op, const ErrnoCase& error) {
  Figures figures;
  for (int n = 1; n <= kMaxPoints; ++n) {
    op.prepare();
    const int descriptors = OpenDescriptors();
    faults::ArmCalls(n, error.error);
    const Outcome outcome = Run(op.operation);
    const faults::CallReport report = faults::DisarmCalls();
    const Call failed = report.injected ? report.failed : Call::kCount;
    std::string broken = op.check(outcome, failed, test::DrainOwnLog());
    if (OpenDescriptors() != descriptors) broken += "descriptors leaked; ";
    // Interrupted opens, reads, writes, syncs and random draws are retried.
    const bool retried = failed == Call::kOpen || failed == Call::kRead || failed == Call::kWrite ||
                         failed == Call::kFsync || failed == Call::kGetrandom;
    if (error.error == EINTR && retried && outcome.failed()) broken += "EINTR not retried; ";
    if (!report.injected) {
      EXPECT_EQ(broken, "") << op.name << " with nothing injected";
      EXPECT_TRUE(outcome.code == 0 && !outcome.bad_alloc) << op.name << " failed uninjected";
      return figures;
    }
    ++figures.points;
    if (broken.empty()) {
      ++figures.held;
    } else {
      ADD_FAILURE() << op.name << ", call " << n << " (" << faults::CallName(failed)
                    << ") failing with " << error.name << ": " << broken;
    }
  }
  ADD_FAILURE() << op.name << ": still injecting after " << kMaxPoints << " calls";
  return figures;
}

// Fails the N-th allocation for N = 1, 2, ... likewise.
Figures InjectAllocations(const Operation& op) {
  Figures figures;
  for (int n = 1; n <= kMaxPoints * 20; ++n) {
    op.prepare();
    faults::ArmAllocations(n);
    Outcome outcome = Run(op.operation);
    outcome.allocation_mode = true;
    const faults::AllocationReport report = faults::DisarmAllocations();
    std::string broken = op.check(outcome, Call::kCount, test::DrainOwnLog());
    if (!report.injected) {
      EXPECT_EQ(broken, "") << op.name << " with nothing injected";
      return figures;
    }
    ++figures.points;
    if (broken.empty()) {
      ++figures.held;
    } else {
      ADD_FAILURE() << op.name << ", allocation " << n << " failing: " << broken;
    }
  }
  ADD_FAILURE() << op.name << ": still injecting after " << kMaxPoints * 20 << " allocations";
  return figures;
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
    WriteFile(kPath, kOldText);
    registry_.emplace();  // three records, loaded as alice would
    registry_->RecordQuery(1, Json::Value());
    new_text_ = JsonToString(registry_->Dump()) + "\n";
    dump_ = JsonToString(registry_->Dump());
    test::BecomeUser(test::kAlice);
    alice_ = Current();
    test::ResetToRoot();
    root_ = Current();
  }
  void TearDown() override {
    registry_.reset();
    test::SandboxTest::TearDown();
  }

  // The scene for a file operation: the old file, the caller alice.
  void OldFileAsAlice() {
    test::ResetToRoot();
    WriteFile(kPath, kOldText);
    test::BecomeUser(test::kAlice);
  }

  // Load appends the old file's records to the registry, or fails with
  // 503/504 and leaves the registry as it was.
  Operation LoadOperation() {
    return {"Load", [this] { OldFileAsAlice(); }, [this] { registry_->Load(); },
            [this](const Outcome& outcome, Call, const std::vector<test::LogLine>& lines) {
              std::string broken = CommonChecks(outcome, {503, 504}, lines, alice_);
              const std::string now = JsonToString(registry_->Dump());
              if (!outcome.failed()) {
                // The registry grew by the file's three records: put it back.
                const Json::Value dump = registry_->Dump();
                if (dump.size() != 6) broken += "registry of " + std::to_string(dump.size()) + "; ";
                ResetRegistry();
              } else if (now != dump_) {
                broken += "registry changed; ";
              }
              return broken;
            }};
  }

  // Save writes the registry, or fails with 503/505, the old file byte for
  // byte (or, when only the folder sync after the rename failed, the new).
  Operation SaveOperation() {
    return {"Save", [this] { OldFileAsAlice(); }, [this] { registry_->Save(); },
            [this](const Outcome& outcome, Call failed, const std::vector<test::LogLine>& lines) {
              std::string broken = CommonChecks(outcome, {503, 505}, lines, alice_);
              test::ResetToRoot();
              const std::string text = ReadFile(kPath);
              test::BecomeUser(test::kAlice);
              if (!outcome.failed()) {
                if (text != new_text_) broken += "the new file is not in place: " + text + "; ";
              } else if (text == new_text_) {
                // Only the folder's open or sync comes after the rename.
                if (failed != Call::kCount && failed != Call::kOpen && failed != Call::kFsync) {
                  broken += "new file in place after a failure before the rename; ";
                }
              } else if (text != kOldText) {
                broken += "the file is neither old nor new; ";
              }
              if (Entries(kFolder) != std::vector<std::string>{"search.data"}) {
                broken += "temporary file left; ";
              }
              if (JsonToString(registry_->Dump()) != dump_) broken += "registry changed; ";
              return broken;
            }};
  }

  // A guard that switches `from` a user `to` a target and back.
  Operation SwitchOperation(const char* name, const test::TestUser& from, const char* to,
                            const test::TestUser& during) {
    return {name,
            [from] {
              test::ResetToRoot();
              test::BecomeUser(from);
            },
            [this, to, during] {
              sdk::SDKCredentials guard(to);
              switched_ok_ = geteuid() == during.uid && getegid() == during.gid;
            },
            [this, from](const Outcome& outcome, Call, const std::vector<test::LogLine>& lines) {
              const Identity before = from.uid == 0 ? root_ : alice_;
              std::string broken = CommonChecks(outcome, {503}, lines, before);
              if (!outcome.failed() && !switched_ok_) {
                broken += "switched to other ids; ";
              }
              switched_ok_ = false;
              return broken;
            }};
  }

  void ResetRegistry() {
    test::ResetToRoot();
    WriteFile(kPath, kOldText);
    registry_.emplace();
    registry_->RecordQuery(1, Json::Value());
    test::BecomeUser(test::kAlice);
  }

  std::vector<Operation> Operations() {
    return {LoadOperation(), SaveOperation(),
            SwitchOperation("switch root to alice", test::kRoot, "alice", test::kAlice),
            SwitchOperation("switch alice to root", test::kAlice, "root", test::kRoot),
            SwitchOperation("switch alice to carol", test::kAlice, "carol", test::kCarol)};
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

TEST_F(Faults, EverySystemCallFailsInTurn) {
  for (const Operation& op : Operations()) {
    for (const ErrnoCase& error : kErrnos) {
      SCOPED_TRACE(std::string(op.name) + " / " + error.name);
      const Figures figures = InjectCalls(op, error);
      std::printf("[ figures  ] %-22s %-6s %3d failure points, %3d held every invariant\n", op.name,
                  error.name, figures.points, figures.held);
      EXPECT_GT(figures.points, 0);
    }
  }
}

// Where the file system refuses unnamed files, the named temporary file is
// used, with the same guarantees.
TEST_F(Faults, EverySystemCallFailsInTurnWithoutTmpfile) {
  faults::SetRefuseTmpfile(true);
  const Operation save = SaveOperation();
  for (const ErrnoCase& error : kErrnos) {
    SCOPED_TRACE(error.name);
    const Figures figures = InjectCalls(save, error);
    std::printf("[ figures  ] %-22s %-6s %3d failure points, %3d held every invariant\n",
                "Save, named temporary", error.name, figures.points, figures.held);
  }
  faults::SetRefuseTmpfile(false);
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
  Json::Value object(Json::objectValue);
  object["name"] = "a name long enough to be allocated";
  object["nested"]["list"].append(1);
  ops.push_back({"GetJsonValue", [] {},
                 [object] {
                   std::string out = "preset";
                   try {
                     GetJsonValue(out, object, "name", true);
                   } catch (...) {
                     if (out != "preset") throw std::runtime_error("output changed on failure");
                     throw;
                   }
                 },
                 [](const Outcome& outcome, Call, const std::vector<test::LogLine>&) {
                   return outcome.other;
                 }});
  ops.push_back({"JsonApplyChanges", [] {},
                 [object] {
                   Json::Value target = object;
                   Json::Value changes(Json::objectValue);
                   changes["nested"]["list"] = Json::Value();
                   changes["added"]["deep"] = "value";
                   JsonApplyChanges(target, changes);
                 },
                 [](const Outcome& outcome, Call, const std::vector<test::LogLine>&) {
                   return outcome.other;
                 }});
  for (const Operation& op : ops) {
    SCOPED_TRACE(op.name);
    const Figures figures = InjectAllocations(op);
    std::printf("[ figures  ] %-22s %s %4d failure points, %4d held every invariant\n", op.name,
                faults::MallocReplaced() ? "new+malloc" : "new only  ", figures.points,
                figures.held);
    EXPECT_GT(figures.points, 0);
  }
}

// Savers killed at random moments, at full speed: every kill leaves a
// complete record file, old or new. A kill between naming the new file and
// the rename leaves its temporary behind; the next save, holding the folder's
// lock, removes every such one, so none outlives it.
TEST_F(Faults, KilledSaversLeaveNoTemporaryFiles) {
  struct Mode {
    const char* name;
    bool refuse_tmpfile;
    int kills;
  };
  const int scale = NativeSpeed() ? 1 : 4;
  for (const Mode& mode : {Mode{"unnamed new file", false, 1000 / scale},
                           Mode{"named temporary", true, 200 / scale}}) {
    SCOPED_TRACE(mode.name);
    test::ResetToRoot();
    WriteFile(kPath, kOldText);
    int left_by_kills = 0;
    int left_after_save = 0;
    unsigned int seed = 2024;
    for (int kill_number = 0; kill_number < mode.kills; ++kill_number) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        faults::SetRefuseTmpfile(mode.refuse_tmpfile);
        for (;;) registry_->Save();
      }
      usleep(static_cast<useconds_t>(1000 + rand_r(&seed) % 8000));
      ASSERT_EQ(kill(child, SIGKILL), 0);
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      const std::string text = ReadFile(kPath);
      ASSERT_TRUE(text == kOldText || text == new_text_) << "torn file after kill " << kill_number;
      left_by_kills += static_cast<int>(Entries(kFolder).size()) - 1;
      // The same temporary-file path as the killed saver's.
      faults::SetRefuseTmpfile(mode.refuse_tmpfile);
      registry_->Save();
      faults::SetRefuseTmpfile(false);
      const std::vector<std::string> after = Entries(kFolder);
      left_after_save += static_cast<int>(after.size()) - 1;
      ASSERT_EQ(after, std::vector<std::string>{"search.data"}) << "after kill " << kill_number;
    }
    std::printf(
        "[ figures  ] %s: %d kills; per 1,000 kills %.1f left a temporary file, "
        "%.1f were left after one more save\n",
        mode.name, mode.kills, 1000.0 * left_by_kills / mode.kills,
        1000.0 * left_after_save / mode.kills);
  }
  (void)test::DrainLog();
}

}  // namespace
}  // namespace orvane
