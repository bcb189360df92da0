// The library's failure lines as the tests read them back from the sandbox's
// log. Each failed check logs one line:
//   "<file>:<line> (<pid>, <euid>) Failed [<condition>], reason: <reason>"
// followed by " [err: <strerror>]" when a system error was saved.
#ifndef ORVANE_TESTS_SUPPORT_FAILURE_LINE_H_
#define ORVANE_TESTS_SUPPORT_FAILURE_LINE_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/sandbox/sandbox.h"  // LogLine

namespace orvane {
namespace test {

// " (<pid>, <euid>) ": what stands before "Failed [" in a line that process
// `pid` logged while its effective user was `euid`.
std::string Caller(pid_t pid, uid_t euid);

// True when `line` is a failure line of the check `condition` (of any check
// when `condition` is empty).
bool IsFailureLine(const LogLine& line, const std::string& condition = "");

// Passes when `lines` holds exactly one line and it is the failure line of
// the check `condition` (of any check when empty), its message containing
//   `before` "Failed [" `condition` "]" `after`
// in one piece (without "]" `after` when `condition` is empty). The failure
// message lists every line.
::testing::AssertionResult OneFailureLine(const std::vector<LogLine>& lines,
                                          const std::string& condition,
                                          const std::string& after = "",
                                          const std::string& before = "");

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_FAILURE_LINE_H_
