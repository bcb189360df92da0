/*
 * Runs an operation many times over, each time with one libc call, two calls or one allocation
 * made to fail, and collects the broken invariants as text; an empty text means the case held.
 * Trace has to come first: it stores the calls of an undisturbed run in trace_, and Inject turns
 * that list into plans, which Once runs here or in a child and then judges. The interposer is
 * armed just around the operation, so that preparing and checking are neither counted nor failed.
 */
#include "faults/harness.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "orvane/common/error.h"
#include "orvane/common/json.h"
#include "support/child.h"
#include "support/failure_line.h"
#include "support/fixtures.h"

namespace orvane {
namespace faults {
namespace {

// Every failure point must have been reached well before this.
constexpr int kMaxPoints = 5000;

// The figure may include the descriptor that the listing itself needs, so it means something only
// when compared with another count taken the same way.
int OpenDescriptors() { return static_cast<int>(test::FolderNames("/proc/self/fd").size()); }

// A failed identity call may end in a deliberate stop.
bool IsIdentityCall(LibcCall call) {
  return call == LibcCall::kSeteuid || call == LibcCall::kSetegid || call == LibcCall::kSetgroups ||
         call == LibcCall::kGetgroups || call == LibcCall::kGetgrouplist ||
         call == LibcCall::kGetpwnam || call == LibcCall::kGetpwuid;
}

// In-process: what caller code saw, reported by ReportFromHandler.
std::string handler_report;

// The two failure lines that a successful run may still have logged; LineChecks accepts one of
// them, not both.
bool IsRestoreLine(const test::LogLine& line) {
  return test::IsFailureLine(line, "!ResetCredentialsByName(username_)") ||
         test::IsFailureLine(line, "!IdsInForce(euid_, egid_)");
}
bool IsStopLine(const test::LogLine& line) {
  return line.message.find("stopping") != std::string::npos;
}

// Names the injected failures for a test message. kCount in second_failed marks a run with a
// single failure.
std::string Injected(const CallReport& report) {
  std::string text =
      std::string(CallName(report.first_failed)) + " " + std::strerror(report.first_errno);
  if (report.second_failed != LibcCall::kCount) {
    text += " and " + std::string(CallName(report.second_failed)) + " " +
            std::strerror(report.second_errno);
  }
  return text;
}

// Interrupted opens, reads, writes, syncs, random draws and lock tries are
// retried; an interrupted lookup of the user database is the platform's
// failure, reported.
bool Retried(LibcCall call) {
  return call == LibcCall::kOpen || call == LibcCall::kRead || call == LibcCall::kWrite ||
         call == LibcCall::kFsync || call == LibcCall::kFsyncFolder ||
         call == LibcCall::kGetrandom || call == LibcCall::kFlock;
}

}  // namespace

// The handler for std::exception stands last because it would also catch std::bad_alloc and
// jsoncpp's exceptions, and a permitted allocation failure would then count as an unexpected
// exception.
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
  // Read before anything else can change it. LineChecks looks at the value only when an Error was
  // thrown, as errno means nothing after a success.
  outcome.errno_after = errno;
  return outcome;
}

void ReportFromHandler(const std::string& text) {
  // In a child the text goes out through the verdict, ahead of its first newline. In this process
  // it collects in handler_report, which RunCaseHere clears before a run and reads after it.
  if (!test::ReportFromChild(text)) handler_report += text;
}

int Cause(const CallReport& report) {
  // With two failures either one may be the cause of the error, so no single errno can be demanded
  // of the line. One failed fchmod with EIO gives EIO; the same failure followed by a second one
  // gives 0.
  if (report.first_failed == LibcCall::kCount || report.second_failed != LibcCall::kCount) return 0;
  // getgrouplist's -1 ("too small") carries no errno.
  return report.first_failed == LibcCall::kGetgrouplist ? 0 : report.first_errno;
}

std::string LineChecks(const Outcome& outcome, const std::vector<int>& codes,
                       const std::vector<test::LogLine>& all_lines, int cause) {
  // The platform stand-in records its own failed rollback; the library's
  // lines are what the invariants count.
  std::vector<test::LogLine> lines;
  for (const test::LogLine& line : all_lines) {
    // rfind with position 0 matches at the start only, so a line that merely mentions the name
    // further on is kept.
    if (line.message.rfind("ResetCredentialsByName: ", 0) != 0) lines.push_back(line);
  }
  std::string broken;
  // A stopped child sends no result, so code, errno and exception still hold their defaults and
  // are not judged; the log alone can tell whether the stop was announced.
  if (outcome.stopped) {
    if (std::none_of(lines.begin(), lines.end(), IsStopLine)) broken += "stopped silently; ";
    return broken;
  }
  if (!outcome.other.empty()) broken += "unexpected exception: " + outcome.other + "; ";
  if (outcome.bad_alloc && !outcome.allocation_mode) broken += "std::bad_alloc escaped; ";
  const bool one_line = lines.size() == 1 && test::IsFailureLine(lines[0]);
  if (outcome.code != 0) {
    if (std::find(codes.begin(), codes.end(), outcome.code) == codes.end()) {
      broken += "code " + std::to_string(outcome.code) + "; ";
    }
    // A failed allocation may leave no line or one failure line. Two lines, or a single line of
    // another kind, break the rule in that mode too.
    if (!one_line && !(outcome.allocation_mode && lines.empty())) {
      broken += std::to_string(lines.size()) + " lines for one failure; ";
    }
    const std::string reported = std::string("[err: ") + std::strerror(cause) + "]";
    // one_line also guards lines[0], since lines may be empty here after a failed allocation. A
    // wrong number of lines has been reported above already.
    if (cause != 0 && one_line && lines[0].message.find(reported) == std::string::npos) {
      broken += "the line does not report " + reported + ": " + lines[0].message + "; ";
    }
    if (outcome.errno_after != 0) {
      broken += "errno " + std::to_string(outcome.errno_after) + " after the error; ";
    }
  } else if (!outcome.failed()) {
    // Reached only when nothing was thrown. A run that ended in std::bad_alloc or an unexpected
    // exception does not have its lines counted.
    if (lines.size() > 1 || (lines.size() == 1 && !IsRestoreLine(lines[0]))) {
      broken += std::to_string(lines.size()) + " lines for a success; ";
    }
  }
  return broken;
}

std::string IdentityCheck(const test::Identity& before) {
  const test::Identity now = test::CurrentIdentity();
  if (now == before) return "";
  return "identity now " + Describe(now) + ", was " + Describe(before) + "; ";
}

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

// Descriptors are counted before arming and after disarming, so that the count's own calls neither
// shift the plan's call numbers nor get failed.
CaseResult RunCaseHere(const Operation& op, const Plan& plan, std::set<LibcCall>* reached) {
  CaseResult result;
  const int descriptors = OpenDescriptors();
  handler_report.clear();
  ArmCalls(plan);
  result.outcome = Run(op.operation);
  result.report = DisarmCalls();
  // report.calls is the full count and may exceed what the interposer stored. It keeps up to 8192
  // kinds, so the cap of 5000 asks only for entries that were recorded.
  std::vector<LibcCall> kinds(static_cast<size_t>(std::min(result.report.calls, kMaxPoints)));
  (void)CallTrace(kinds.data(), static_cast<int>(kinds.size()));
  reached->insert(kinds.begin(), kinds.end());
  result.broken = handler_report + op.check(result.outcome, result.report) +
                  LineChecks(result.outcome, op.codes, test::DrainOwnLog(), Cause(result.report));
  if (OpenDescriptors() != descriptors) result.broken += "descriptors leaked; ";
  return result;
}

// The verdict is a small text protocol: handler text, newline, nine numbers, newline, the
// unexpected exception's text, newline, the text of `check`. The writer in the lambda and the
// parser below must keep the same order of fields.
CaseResult RunCaseInChild(const Operation& op, const Plan& plan) {
  const test::ChildResult child = test::RunInChild([&op, &plan] {
    // Armed and disarmed inside the child, since the interposer's state is per thread and the
    // child's copy does not come back. The report has to travel in the verdict for the same
    // reason.
    ArmCalls(plan);
    const Outcome outcome = Run(op.operation);
    const CallReport report = DisarmCalls();
    return "\n" + std::to_string(outcome.code) + " " + std::to_string(outcome.errno_after) + " " +
           std::to_string(outcome.bad_alloc) + " " + std::to_string(report.injected) + " " +
           std::to_string(static_cast<int>(report.first_failed)) + " " +
           std::to_string(report.first_errno) + " " +
           std::to_string(static_cast<int>(report.second_failed)) + " " +
           std::to_string(report.second_errno) + " " + std::to_string(report.distinct) + "\n" +
           outcome.other + "\n" + op.check(outcome, report);
  });
  CaseResult result;
  if (child.pid <= 0) {
    result.broken = "fork or wait failed: " + child.verdict + "; ";
    return result;
  }
  const std::string& text = child.verdict;
  // Before the first newline: what caller code saw (empty when all was well).
  const size_t first = text.find('\n');
  // Without a newline `first` is npos and the whole text is taken, so handler reports made before
  // a stop are kept.
  result.broken = text.substr(0, first);
  if (child.KilledBy(SIGABRT)) {
    result.outcome.stopped = true;
    // The report was lost with the child. kCount makes Cause give 0, and Once names the failed
    // call from the trace instead.
    result.report.first_failed = LibcCall::kCount;
    if (op.check_after_stop) result.broken += op.check_after_stop();
  } else if (!child.Exited(0) || first == std::string::npos) {
    // Also covers a child that exited with 0 before the lambda returned: its text has no newline,
    // so there are no fields to parse.
    result.broken += "child ended with " + child.Ending() + "; ";
  } else {
    // For the verdict "x; \n7 0 0 1 2 5 9 0 1\n\n", the newlines are at 3, 21 and 22: code is 7,
    // injected 1, first_errno 5, `other` is empty and `broken` stays "x; ".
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
    result.report.first_failed = static_cast<LibcCall>(fields[4]);
    result.report.first_errno = fields[5];
    result.report.second_failed = static_cast<LibcCall>(fields[6]);
    result.report.second_errno = fields[7];
    result.report.distinct = fields[8] != 0;
    result.outcome.other = text.substr(second + 1, third - second - 1);
    result.broken += text.substr(third + 1);
  }
  result.broken += LineChecks(result.outcome, op.codes, test::DrainOwnLog(), Cause(result.report));
  return result;
}

// Runs in this process even for an operation marked `isolate`, because trace_ is filled from this
// thread's interposer state.
bool Injector::Trace() {
  op_.prepare();
  ArmCalls(Plan());
  const Outcome outcome = Run(op_.operation);
  const CallReport report = DisarmCalls();
  trace_.resize(static_cast<size_t>(std::min(report.calls, kMaxPoints)));
  (void)CallTrace(trace_.data(), static_cast<int>(trace_.size()));
  const std::string broken =
      op_.check(outcome, report) + LineChecks(outcome, op_.codes, test::DrainOwnLog());
  EXPECT_EQ(broken, "") << op_.name << " with nothing injected";
  EXPECT_TRUE(!outcome.failed()) << op_.name << " failed uninjected";
  for (LibcCall call : trace_) reached_.insert(call);
  // A run of 5000 calls or more also gives false, since the cap on trace_ may have cut the list
  // short and later calls would go untested.
  return broken.empty() && !outcome.failed() && report.calls < kMaxPoints;
}

// Call numbers in plans start at 1, as the interposer counts them, hence the n - 1 into trace_.
// Without an earlier Trace the list is empty and the figures stay at zero.
Figures Injector::Inject(FailureMode mode) {
  Figures figures;
  const int calls = static_cast<int>(trace_.size());
  for (int n = 1; n <= calls; ++n) {
    const LibcCall kind = trace_[static_cast<size_t>(n - 1)];
    const Errnos errnos = CallErrnos(kind);
    if (mode == FailureMode::kPair) {
      // The first failure can lead to calls that the undisturbed run never made, such as cleanup.
      // Going one past the trace gives its last call a partner too: with 3 calls, n = 3 is paired
      // with m = 4.
      for (int m = n + 1; m <= calls + 1; ++m) {
        for (int pick = 0; pick < 2; ++pick) {
          // Both calls share one pick, so the errnos are paired first with first and second with
          // second, not mixed. The break skips the other pick for this m only; later values of m
          // are still tried.
          if (!Once(Plan{n, m, pick, false}, figures)) break;
        }
      }
      continue;
    }
    for (int pick = 0; pick < errnos.size; ++pick) {
      // The interposer fails such an errno just once even under a persistent plan, so the run
      // would repeat the transient case and be counted twice.
      if (mode == FailureMode::kPersistent && !CanPersist(kind, errnos.begin[pick])) continue;
      (void)Once(Plan{n, 0, pick, mode == FailureMode::kPersistent}, figures);
    }
  }
  return figures;
}

bool Injector::Once(const Plan& plan, Figures& figures) {
  // Needed before each run, as the one before may have changed or half finished the state that the
  // operation works on.
  op_.prepare();
  // `kind` is known for the first call only. The second may turn out to be an identity call, or
  // the two together may force a stop, so every pair goes to a child.
  const LibcCall kind = trace_[static_cast<size_t>(plan.first - 1)];
  // A stop is possible where an identity call fails: in a child.
  const bool in_child = op_.isolate || IsIdentityCall(kind) || plan.second != 0;
  CaseResult result = in_child ? RunCaseInChild(op_, plan) : RunCaseHere(op_, plan, &reached_);
  const CallReport& report = result.report;
  // A stopped child left no report, so the tests on it are skipped and the case is judged by
  // `broken` alone.
  if (!result.outcome.stopped) {
    // The run was then a single failure, which the other modes cover, so it leaves before the
    // points are counted.
    if (plan.second != 0 && report.second_failed == LibcCall::kCount) return false;
    if (!report.distinct) return true;  // the same as a smaller pick
    if (report.first_failed == LibcCall::kCount) {
      result.broken += "the traced call was not reached; ";
    }
    // Pairs are left out because the operation may have retried the interrupted call correctly and
    // then failed on the second one.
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
                  << (result.outcome.stopped ? CallName(kind) : Injected(report))
                  << "): " << result.broken;
  }
  return true;
}

// The first run in which nothing was injected ends the loop: 12 counted allocations give 12 points
// and a return at n = 13. Without a sanitizer one `new` counts twice, in operator new and in the
// malloc it calls, so both ways of failing are tried.
Figures InjectAllocations(const Operation& op) {
  Figures figures;
  for (int n = 1; n <= kMaxPoints * 20; ++n) {
    op.prepare();
    const int descriptors = OpenDescriptors();
    ArmAllocations(n);
    Outcome outcome = Run(op.operation);
    outcome.allocation_mode = true;
    // Disarmed before any text is built, so that the strings of the checks are neither failed nor
    // taken for leaked blocks.
    const AllocationReport report = DisarmAllocations();
    std::string broken;
    if (OpenDescriptors() != descriptors) broken += "descriptors leaked; ";
    // A failed operation gives back all it took.
    if (outcome.failed() && !op.keeps_memory && report.live != 0) {
      broken += std::to_string(report.live) + " blocks leaked; ";
    }
    // No call was failed, so `check` gets an empty report and LineChecks keeps its default cause
    // of 0, which demands no errno text.
    broken += op.check(outcome, CallReport()) + LineChecks(outcome, op.codes, test::DrainOwnLog());
    // This closing run is not a point, but it still has to hold: earlier failures must not have
    // spoiled what `prepare` sets up.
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

// Points minus held is the number of cases already reported as test failures. The stops are part
// of held, not an addition to it.
void PrintFigures(const char* name, const char* mode, const Figures& figures) {
  std::printf(
      "[ figures  ] %-34s %-10s %5d failure points, %5d held every invariant (%d by a stop)\n",
      name, mode, figures.points, figures.held, figures.stopped);
}

}  // namespace faults
}  // namespace orvane
