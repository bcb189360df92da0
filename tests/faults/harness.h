// The fault engine of the tests in this folder: runs an operation with the
// interposer (interpose.h) armed to fail one call, or two, or the N-th
// allocation, for every call of its trace and every errno of each call's
// table, and checks the invariants after each run: those of the log and the
// result that every operation shares (LineChecks), and the operation's own.
// Cases that may end in a deliberate stop run in a child (support/child.h),
// so that the stop is an outcome rather than the end of the test.
#ifndef ORVANE_TESTS_FAULTS_HARNESS_H_
#define ORVANE_TESTS_FAULTS_HARNESS_H_

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "faults/interpose.h"
#include "support/identity.h"
#include "support/sandbox/sandbox.h"  // LogLine

namespace orvane {
namespace faults {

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

// Runs `operation` and says how it ended; never throws.
Outcome Run(const std::function<void()>& operation);

// For caller code inside an operation (an error handler): reports `text` as a
// broken invariant of the run, from a child through its verdict pipe, which
// the interposer neither counts nor fails.
void ReportFromHandler(const std::string& text);

// One operation under test: `prepare` sets the scene (nothing injected),
// `operation` runs armed, `check` returns the broken invariants of the state
// ("" when all held) given the outcome and what was injected. `codes` are the
// errors it may end with.
struct Operation {
  const char* name;
  std::vector<int> codes;
  std::function<void()> prepare;
  std::function<void()> operation;
  std::function<std::string(const Outcome&, const CallReport&)> check;
  // After a deliberate stop of the child: the broken invariants of what the
  // child left (files); may be empty.
  std::function<std::string()> check_after_stop;
  // Every case runs in a child, not only those that may stop.
  bool isolate = false;
  // A failure may leave memory held by what the operation acts on (a
  // registry's reserved room), so live blocks after it are no leak.
  bool keeps_memory = false;
};

// The invariants of the log and the result: an error is one of `codes` with
// exactly one failure line and errno 0; a success has no line but that of a
// restore that was then mended; a stop has said why. When an allocation was
// failed, std::bad_alloc may pass (the failure model allows it outside the
// file work) and syslog itself may have lost the line. "" when all held.
// When `cause` is not 0 (the errno of the one failed call of the file layer),
// the line of an error must end with the system's text for it.
std::string LineChecks(const Outcome& outcome, const std::vector<int>& codes,
                       const std::vector<test::LogLine>& all_lines, int cause = 0);

// The errno that a failure line must report for what `report` injected: that
// of its one failed call (a file, identity or user-database call), but for
// getgrouplist, whose "too small" has none; 0 for none or two.
int Cause(const CallReport& report);

// "" when the identity in force is `before`; else what it is instead.
std::string IdentityCheck(const test::Identity& before);

enum class FailureMode { kTransient, kPersistent, kPair };
const char* ModeName(FailureMode mode);

// What one injection pass found.
struct Figures {
  int points = 0;
  int held = 0;
  int stopped = 0;  // of those held: the process stopped itself
};

// The result of one armed run.
struct CaseResult {
  CallReport report;
  Outcome outcome;
  std::string broken;
};

// Runs `op` once with `plan`, in this process; adds the kinds of the calls
// made to `*reached`. Leaked descriptors are a broken invariant.
CaseResult RunCaseHere(const Operation& op, const Plan& plan, std::set<LibcCall>* reached);

// Runs `op` once with `plan` in a child, so that a deliberate stop is an
// outcome: what the child's caller code saw and its checks come back through
// the child's verdict, its lines through the log.
CaseResult RunCaseInChild(const Operation& op, const Plan& plan);

// Fails the calls of one operation in turn. Each failure that breaks an
// invariant fails the current test, naming the plan and what was injected.
class Injector {
 public:
  explicit Injector(const Operation& op) : op_(op) {}

  // Records the operation's calls with nothing injected; false (and a failed
  // test) when the uninjected run already breaks an invariant.
  bool Trace();

  // Fails each call of the trace with each errno of its table, once or from
  // then on; for `kPair`, every two calls, each with its first two errnos.
  Figures Inject(FailureMode mode);

  // The kinds of the calls made, in any run so far.
  const std::set<LibcCall>& reached() const { return reached_; }

 private:
  // One armed run; false when the plan's second call was never reached.
  bool Once(const Plan& plan, Figures& figures);

  const Operation& op_;
  std::vector<LibcCall> trace_;
  std::set<LibcCall> reached_;
};

// Fails the N-th allocation for N = 1, 2, ... until the operation runs
// through with nothing left to inject.
Figures InjectAllocations(const Operation& op);

// One "[ figures  ]" line: the failure points of `name` in `mode` and how many
// held every invariant.
void PrintFigures(const char* name, const char* mode, const Figures& figures);

}  // namespace faults
}  // namespace orvane

#endif  // ORVANE_TESTS_FAULTS_HARNESS_H_
