// Every system call and allocation of Load, Save and the identity switch made
// to fail in turn, with each errno the kernel can return for it: once
// (transient), from then on (persistent), and, for the switch, two calls at
// once; the invariants are checked after each. Cases that may end in a
// deliberate stop run in a child. And savers killed at random moments. As
// root in the test sandbox, with the real library, files and users.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
#include <set>
#include <string>
#include <vector>

#include "faults/interpose.h"
#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"
#include "orvane/sdk/credentials.h"
#include "support/files.h"
#include "support/identity.h"
#include "support/sandbox/sandbox.h"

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

using test::Describe;
using test::Identity;

// The names in `folder`, sorted; none when it cannot be read.
std::vector<std::string> Entries(const char* folder) {
  std::vector<std::string> names;
  (void)test::ListFolder(folder, &names);
  return names;
}

int OpenDescriptors() { return static_cast<int>(Entries("/proc/self/fd").size()); }

bool IsIdentityCall(Call call) {
  return call == Call::kSeteuid || call == Call::kSetegid || call == Call::kSetgroups ||
         call == Call::kGetgrouplist || call == Call::kGetpwnam || call == Call::kGetpwuid;
}

// How one run of an operation ended.
struct Outcome {
  int code = 0;            // of the orvane::Error thrown; 0: none
  bool bad_alloc = false;  // std::bad_alloc passed
  std::string other;       // any other exception: always a violation
  int errno_after = 0;
  bool allocation_mode = false;  // an allocation was failed, not a call
  bool stopped = false;          // the child stopped itself (SIGABRT)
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

// Where a child running a case reports what caller code saw; -1 in-process.
// Written with the raw system call, which the interposer neither counts nor
// fails.
int report_fd = -1;
std::string handler_report;  // in-process: what the handler saw
void ReportFromHandler(const std::string& text) {
  if (report_fd < 0) {
    handler_report += text;
    return;
  }
  (void)!syscall(SYS_write, report_fd, text.data(), text.size());
}

// One operation under test: `prepare` sets the scene (nothing injected),
// `operation` runs armed, `check` returns the broken invariants of the state
// ("" when all held) given the outcome and what was injected. `codes` are the
// errors it may end with.
struct Operation {
  const char* name;
  std::vector<int> codes;
  std::function<void()> prepare;
  std::function<void()> operation;
  std::function<std::string(const Outcome&, const faults::CallReport&)> check;
  // After a deliberate stop of the child: the broken invariants of what the
  // child left (files); may be empty.
  std::function<std::string()> check_after_stop;
  // Every case runs in a child, not only those that may stop.
  bool isolate = false;
};

// A line from one of the checks these operations pass through.
bool IsFailureLine(const test::LogLine& line) {
  return line.message.find(") Failed [") != std::string::npos;
}
bool IsRestoreLine(const test::LogLine& line) {
  return line.message.find("Failed [!ResetCredentialsByName(username_)]") != std::string::npos ||
         line.message.find("Failed [!IdsInForce(euid_, egid_)]") != std::string::npos;
}
bool IsStopLine(const test::LogLine& line) {
  return line.message.find("stopping") != std::string::npos;
}

// The invariants of the log and the result: an error is one of `codes` with
// exactly one failure line and errno 0; a success has no line but that of a
// restore that was then mended; a stop has said why. When an allocation was
// failed, std::bad_alloc may pass (the failure model allows it outside the
// file work) and syslog itself may have lost the line.
std::string LineChecks(const Outcome& outcome, const std::vector<int>& codes,
                       const std::vector<test::LogLine>& all_lines) {
  // The platform stand-in records its own failed rollback; the library's
  // lines are what the invariants count.
  std::vector<test::LogLine> lines;
  for (const test::LogLine& line : all_lines) {
    if (line.message.rfind("ResetCredentialsByName: ", 0) != 0) lines.push_back(line);
  }
  std::string broken;
  if (outcome.stopped) {
    if (std::none_of(lines.begin(), lines.end(), IsStopLine)) broken += "stopped silently; ";
    return broken;
  }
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
  return broken;
}

// The identity after the operation is the one before it.
std::string IdentityCheck(const Identity& before) {
  const Identity now = test::CurrentIdentity();
  if (now == before) return "";
  return "identity now " + Describe(now) + ", was " + Describe(before) + "; ";
}

enum class FailureMode { kTransient, kPersistent, kPair };
const char* ModeName(FailureMode mode) {
  switch (mode) {
    case FailureMode::kTransient:
      return "transient";
    case FailureMode::kPersistent:
      return "persistent";
    case FailureMode::kPair:
      return "pair";
  }
  return "?";
}

struct Figures {
  int points = 0;
  int held = 0;
  int stopped = 0;  // of those held: the process stopped itself
};

std::string Injected(const faults::CallReport& report) {
  std::string text =
      std::string(faults::CallName(report.first_failed)) + " " + std::strerror(report.first_errno);
  if (report.second_failed != Call::kCount) {
    text += " and " + std::string(faults::CallName(report.second_failed)) + " " +
            std::strerror(report.second_errno);
  }
  return text;
}

// The result of one armed run.
struct CaseResult {
  faults::CallReport report;
  Outcome outcome;
  std::string broken;
};

// Runs `op` once with `plan`, in this process; adds the kinds of the calls
// made to `*reached`.
CaseResult RunHere(const Operation& op, const faults::Plan& plan, std::set<Call>* reached) {
  CaseResult result;
  const int descriptors = OpenDescriptors();
  handler_report.clear();
  faults::ArmCalls(plan);
  result.outcome = Run(op.operation);
  result.report = faults::DisarmCalls();
  std::vector<Call> kinds(static_cast<size_t>(std::min(result.report.calls, kMaxPoints)));
  (void)faults::CallTrace(kinds.data(), static_cast<int>(kinds.size()));
  reached->insert(kinds.begin(), kinds.end());
  result.broken = handler_report + op.check(result.outcome, result.report) +
                  LineChecks(result.outcome, op.codes, test::DrainOwnLog());
  if (OpenDescriptors() != descriptors) result.broken += "descriptors leaked; ";
  return result;
}

// Runs `op` once with `plan` in a child, so that a deliberate stop is an
// outcome: what the child's caller code saw and its checks come back through
// a pipe, its lines through the log.
CaseResult RunInChild(const Operation& op, const faults::Plan& plan) {
  CaseResult result;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    result.broken = "pipe failed; ";
    return result;
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    report_fd = pipe_fds[1];
    faults::ArmCalls(plan);
    const Outcome outcome = Run(op.operation);
    const faults::CallReport report = faults::DisarmCalls();
    const std::string text =
        "\n" + std::to_string(outcome.code) + " " + std::to_string(outcome.errno_after) + " " +
        std::to_string(outcome.bad_alloc) + " " + std::to_string(report.injected) + " " +
        std::to_string(static_cast<int>(report.first_failed)) + " " +
        std::to_string(report.first_errno) + " " +
        std::to_string(static_cast<int>(report.second_failed)) + " " +
        std::to_string(report.second_errno) + " " + std::to_string(report.distinct) + "\n" +
        outcome.other + "\n" + op.check(outcome, report);
    (void)!syscall(SYS_write, report_fd, text.data(), text.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(pipe_fds[0], buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(pipe_fds[0]);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) {
    result.broken = "fork or wait failed; ";
    return result;
  }
  // Before the first newline: what caller code saw (empty when all was well).
  const size_t first = text.find('\n');
  result.broken = text.substr(0, first);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) {
    result.outcome.stopped = true;
    result.report.first_failed = Call::kCount;
    if (op.check_after_stop) result.broken += op.check_after_stop();
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || first == std::string::npos) {
    result.broken += "child ended with status " + std::to_string(status) + "; ";
  } else {
    const size_t second = text.find('\n', first + 1);
    const size_t third = text.find('\n', second + 1);
    int fields[9] = {};
    (void)std::sscanf(text.c_str() + first + 1, "%d %d %d %d %d %d %d %d %d", &fields[0],
                      &fields[1], &fields[2], &fields[3], &fields[4], &fields[5], &fields[6],
                      &fields[7], &fields[8]);
    result.outcome.code = fields[0];
    result.outcome.errno_after = fields[1];
    result.outcome.bad_alloc = fields[2] != 0;
    result.report.injected = fields[3];
    result.report.first_failed = static_cast<Call>(fields[4]);
    result.report.first_errno = fields[5];
    result.report.second_failed = static_cast<Call>(fields[6]);
    result.report.second_errno = fields[7];
    result.report.distinct = fields[8] != 0;
    result.outcome.other = text.substr(second + 1, third - second - 1);
    result.broken += text.substr(third + 1);
  }
  result.broken += LineChecks(result.outcome, op.codes, test::DrainOwnLog());
  return result;
}

// Interrupted opens, reads, writes, syncs and random draws are retried; an
// interrupted lookup of the user database is the platform's failure, reported.
bool Retried(Call call) {
  return call == Call::kOpen || call == Call::kRead || call == Call::kWrite ||
         call == Call::kFsync || call == Call::kFsyncFolder || call == Call::kGetrandom;
}

class Injector {
 public:
  explicit Injector(const Operation& op) : op_(op) {}

  // Records the operation's calls with nothing injected.
  bool Trace() {
    op_.prepare();
    faults::ArmCalls(faults::Plan());
    const Outcome outcome = Run(op_.operation);
    const faults::CallReport report = faults::DisarmCalls();
    trace_.resize(static_cast<size_t>(std::min(report.calls, kMaxPoints)));
    (void)faults::CallTrace(trace_.data(), static_cast<int>(trace_.size()));
    const std::string broken =
        op_.check(outcome, report) + LineChecks(outcome, op_.codes, test::DrainOwnLog());
    EXPECT_EQ(broken, "") << op_.name << " with nothing injected";
    EXPECT_TRUE(!outcome.failed()) << op_.name << " failed uninjected";
    for (Call call : trace_) reached_.insert(call);
    return broken.empty() && !outcome.failed() && report.calls < kMaxPoints;
  }

  // Fails each call of the trace with each errno of its table, once or from
  // then on; for `kPair`, every two calls, each with its first two errnos.
  Figures Inject(FailureMode mode) {
    Figures figures;
    const int calls = static_cast<int>(trace_.size());
    for (int n = 1; n <= calls; ++n) {
      const Call kind = trace_[static_cast<size_t>(n - 1)];
      const faults::Errnos errnos = faults::CallErrnos(kind);
      if (mode == FailureMode::kPair) {
        for (int m = n + 1; m <= calls + 1; ++m) {
          for (int pick = 0; pick < 2; ++pick) {
            if (!Once(faults::Plan{n, m, pick, false}, figures)) break;
          }
        }
        continue;
      }
      for (int pick = 0; pick < errnos.size; ++pick) {
        if (mode == FailureMode::kPersistent && !faults::CanPersist(errnos.begin[pick])) continue;
        (void)Once(faults::Plan{n, 0, pick, mode == FailureMode::kPersistent}, figures);
      }
    }
    return figures;
  }

  const std::set<Call>& reached() const { return reached_; }

 private:
  // One armed run; false when the plan's second call was never reached.
  bool Once(const faults::Plan& plan, Figures& figures) {
    op_.prepare();
    const Call kind = trace_[static_cast<size_t>(plan.first - 1)];
    // A stop is possible where an identity call fails: in a child.
    const bool in_child = op_.isolate || IsIdentityCall(kind) || plan.second != 0;
    CaseResult result = in_child ? RunInChild(op_, plan) : RunHere(op_, plan, &reached_);
    const faults::CallReport& report = result.report;
    if (!result.outcome.stopped) {
      if (plan.second != 0 && report.second_failed == Call::kCount) return false;
      if (!report.distinct) return true;  // the same as a smaller pick
      if (report.first_failed == Call::kCount) result.broken += "the traced call was not reached; ";
      if (report.first_errno == EINTR && Retried(report.first_failed) && plan.second == 0 &&
          result.outcome.failed()) {
        result.broken += "EINTR not retried; ";
      }
    }
    ++figures.points;
    if (result.broken.empty()) {
      ++figures.held;
      if (result.outcome.stopped) ++figures.stopped;
    } else {
      ADD_FAILURE() << op_.name << ", "
                    << ModeName(plan.persistent ? FailureMode::kPersistent
                                : plan.second   ? FailureMode::kPair
                                                : FailureMode::kTransient)
                    << ", call " << plan.first
                    << (plan.second ? "+" + std::to_string(plan.second) : "") << " ("
                    << (result.outcome.stopped ? faults::CallName(kind) : Injected(report))
                    << "): " << result.broken;
    }
    return true;
  }

  const Operation& op_;
  std::vector<Call> trace_;
  std::set<Call> reached_;
};

// Fails the N-th allocation for N = 1, 2, ... until the operation runs
// through with nothing left to inject.
Figures InjectAllocations(const Operation& op) {
  Figures figures;
  for (int n = 1; n <= kMaxPoints * 20; ++n) {
    op.prepare();
    faults::ArmAllocations(n);
    Outcome outcome = Run(op.operation);
    outcome.allocation_mode = true;
    const faults::AllocationReport report = faults::DisarmAllocations();
    std::string broken = op.check(outcome, faults::CallReport()) +
                         LineChecks(outcome, op.codes, test::DrainOwnLog());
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

void PrintFigures(const char* name, const char* mode, const Figures& figures) {
  std::printf(
      "[ figures  ] %-34s %-10s %5d failure points, %5d held every invariant (%d by a stop)\n",
      name, mode, figures.points, figures.held, figures.stopped);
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
    WriteFile(kPath, kOldText);
    test::BecomeUser(test::kAlice);
  }

  // Load appends the old file's records to the registry, or fails with
  // 503/504 and leaves the registry as it was.
  Operation LoadOperation() {
    return {"Load",
            {Error::kCredentialsFailed, Error::kCollectorLoadFailed},
            [this] { OldFileAsAlice(); },
            [this] { registry_->Load(); },
            [this](const Outcome& outcome, const faults::CallReport&) {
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
              return broken;
            },
            nullptr,
            false};
  }

  // The record file is the old one or the new one, and no temporary is
  // left, or one is left only where its removal failed and the next Save
  // sweeps it. As root; back to alice afterwards.
  std::string FileChecks(const faults::CallReport& report, bool may_be_new) {
    std::string broken;
    test::ResetToRoot();
    const std::string text = ReadFile(kPath);
    if (text != kOldText && !(may_be_new && text == new_text_)) {
      broken +=
          text == new_text_ ? "the new file is in place; " : "the file is neither old nor new; ";
    }
    if (Entries(kFolder) != std::vector<std::string>{"search.data"}) {
      const bool cleanup_failed =
          report.first_failed == Call::kUnlink || report.second_failed == Call::kUnlink;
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
        if (Entries(kFolder) != std::vector<std::string>{"search.data"}) {
          broken += "the next save left the temporary file; ";
        }
      }
    }
    test::BecomeUser(test::kAlice);
    return broken;
  }

  // Save writes the registry, or fails with 503/505 and the old file byte for
  // byte; only a failure of the folder's sync after the rename leaves the new
  // file in place, and a failed sync of the file itself never does.
  Operation SaveOperation() {
    return {"Save",
            {Error::kCredentialsFailed, Error::kCollectorSaveFailed},
            [this] { OldFileAsAlice(); },
            [this] { registry_->Save(); },
            [this](const Outcome& outcome, const faults::CallReport& report) {
              std::string broken = IdentityCheck(alice_);
              // The folder is opened first; only its sync follows the rename.
              const bool after_rename = report.first_failed == Call::kFsyncFolder ||
                                        report.second_failed == Call::kFsyncFolder;
              if (!outcome.failed()) {
                test::ResetToRoot();
                if (ReadFile(kPath) != new_text_) broken += "the new file is not in place; ";
                test::BecomeUser(test::kAlice);
                broken += FileChecks(report, true);
              } else {
                broken += FileChecks(report, after_rename);
              }
              // A sync that failed, of the file or of the folder, is never a
              // success: the save's durability is not known.
              const bool sync_failed = (report.first_failed == Call::kFsync ||
                                        report.first_failed == Call::kFsyncFolder) &&
                                       report.first_errno != EINTR;
              if (sync_failed && outcome.code != Error::kCollectorSaveFailed) {
                broken += "a failed " + std::string(faults::CallName(report.first_failed)) +
                          " gave code " + std::to_string(outcome.code) + "; ";
              }
              if (JsonToString(registry_->Dump()) != dump_) broken += "registry changed; ";
              return broken;
            },
            [this] { return FileChecks(faults::CallReport(), true); },
            false};
  }

  // A guard that switches `from` a user `to` a target and back; with
  // `in_handler`, a default guard whose failed AsUser is caught by caller
  // code, which checks the identity it runs with.
  Operation SwitchOperation(const char* name, const test::TestUser& from, const char* to,
                            const test::TestUser& during, bool in_handler) {
    return {name,
            {Error::kCredentialsFailed},
            [from] {
              test::ResetToRoot();
              test::BecomeUser(from);
            },
            [this, from, to, during, in_handler] {
              if (!in_handler) {
                sdk::SDKCredentials guard(to);
                switched_ok_ = geteuid() == during.uid && getegid() == during.gid;
                return;
              }
              const Identity before = from.uid == 0 ? root_ : alice_;
              sdk::SDKCredentials guard;
              try {
                guard.AsUser(to);
              } catch (const Error&) {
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
    WriteFile(kPath, kOldText);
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
  std::set<Call> reached;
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
  for (int i = 0; i < faults::kCallCount; ++i) {
    EXPECT_TRUE(reached.count(static_cast<Call>(i)) == 1)
        << faults::CallName(static_cast<Call>(i)) << " is listed but no operation reaches it";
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
    std::printf("[ figures  ] %-34s %s %4d failure points, %4d held every invariant\n", op.name,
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
