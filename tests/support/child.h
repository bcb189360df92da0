// Test code in a forked child, for what must not happen in the test process:
// a deliberate stop, an identity that cannot be undone, a limited address
// space, another user namespace, a fault plan that may end in an abort.
//
// The child reports a verdict string through a pipe and ends with _exit, so
// no destructor or atexit handler of the test process's state runs in it; its
// exit status or signal tells how it ended. The pipe is written with the raw
// write system call, which the fault interposer (tests/faults) neither counts
// nor fails: a report never changes what an armed run sees.
#ifndef ORVANE_TESTS_SUPPORT_CHILD_H_
#define ORVANE_TESTS_SUPPORT_CHILD_H_

#include <sys/types.h>

#include <functional>
#include <string>

namespace orvane {
namespace test {

// How a child ended and what it reported.
struct ChildResult {
  pid_t pid = -1;       // the child; -1 when none was started
  int status = -1;      // as waitpid gave it; -1 when there is none
  std::string verdict;  // all the child reported, in order; or why no child ran

  // The child called _exit(`code`).
  bool Exited(int code = 0) const;
  // The child was ended by `signal` (SIGABRT: it stopped itself).
  bool KilledBy(int signal) const;
  // "exit 3", "signal 6", for failure messages.
  std::string Ending() const;
};

// Runs `body` in a forked child, which reports what `body` returns and exits
// 0. Waits for the child, whatever it does.
ChildResult RunInChild(const std::function<std::string()>& body);

// In a child of RunInChild: reports `text` at once and returns true (what is
// reported stays reported, whatever ends the child next); elsewhere does
// nothing and returns false.
bool ReportFromChild(const std::string& text);

// In a child of RunInChild: reports `verdict` and ends the child with exit 0
// at once, so that no destructor of the caller's (a guard's restore) runs
// after what was seen.
[[noreturn]] void ExitChild(const std::string& verdict);

// The verdict of a child that exited 0; for any other ending, how it ended
// followed by the verdict. "" when the child reported nothing and exited 0.
std::string VerdictOf(const ChildResult& result);

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_CHILD_H_
