/*
 * Builds the text a failed check is expected to log and searches logged messages for it, as plain
 * substrings.
 */
#include "support/failure_line.h"

namespace orvane {
namespace test {
namespace {

// With condition "x" and after ", reason: r" this gives "Failed [x], reason: r". An empty
// condition leaves the bracket open and drops `after`, so that any condition matches.
std::string Needle(const std::string& condition, const std::string& after,
                   const std::string& before) {
  return before + "Failed [" + (condition.empty() ? "" : condition + "]" + after);
}

}  // namespace

std::string Caller(pid_t pid, uid_t euid) {
  return " (" + std::to_string(pid) + ", " + std::to_string(euid) + ") ";
}

bool IsFailureLine(const LogLine& line, const std::string& condition) {
  // The leading ") " is the end of what Caller builds, so "Failed [" must directly follow the
  // caller's ids.
  return line.message.find(") " + Needle(condition, "", "")) != std::string::npos;
}

::testing::AssertionResult OneFailureLine(const std::vector<LogLine>& lines,
                                          const std::string& condition, const std::string& after,
                                          const std::string& before) {
  const std::string needle = Needle(condition, after, before);
  // The size test comes first and guards lines[0] when the log is empty.
  if (lines.size() == 1 && IsFailureLine(lines[0], condition) &&
      lines[0].message.find(needle) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  failure << lines.size() << " lines where one was expected with \"" << needle << "\"";
  for (const LogLine& line : lines) failure << "\n  " << line.message;
  return failure;
}

}  // namespace test
}  // namespace orvane
