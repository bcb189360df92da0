/*
 * Checks the texts an Error carries and what THROW_IF and ORVANE_LOG_IF do to errno and to the
 * system log. The first tests need no log. Those built on FailureLine raise a failure, note the
 * source line it came from, then drain the log and compare the message whole, so any change to the
 * wording or spacing of LogFailure's formats shows up here.
 */
#include "orvane/common/error.h"

#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/failure_line.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace {

TEST(Error, MessageAndWhat) {
  struct Case {
    Error error;
    std::string message;
    std::string what;
  };
  const std::string path = "/var/packages/Orvane/etc/search.data";
  // Brackets in a reason are not escaped, so "a]" ends in "[a]]". An empty reason drops the whole
  // ", reason=[...]" part, which makes it read the same as an error built from a code alone.
  const std::vector<Case> cases = {
      {Error(Error::kCredentialsFailed), "Orvane error, code=503", ""},
      {Error(Error::kCollectorSaveFailed, path),
       "Orvane error, code=505, reason=[/var/packages/Orvane/etc/search.data]", path},
      {Error(Error::kInvalidJsonValue, ""), "Orvane error, code=120", ""},
      {Error(Error::kCollectorLoadFailed, "a]"), "Orvane error, code=504, reason=[a]]", "a]"},
      {Error(Error::kInvalidJsonValue, "[x, y"), "Orvane error, code=120, reason=[[x, y]", "[x, y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("message " + c.message);
    EXPECT_STREQ(c.error.message(), c.message.c_str());
    // The qualified call bypasses the virtual override and reads the text the base class was built
    // with.
    EXPECT_STREQ(c.error.std::runtime_error::what(), c.message.c_str());
    EXPECT_STREQ(c.error.what(), c.what.c_str());
    EXPECT_EQ(c.error.reason(), c.what);
  }
}

// what() is virtual, so a handler that knows only the standard base classes still gets the bare
// reason, without the code; with no reason it gets an empty string.
TEST(Error, CaughtAsStandardExceptionGivesReason) {
  try {
    throw Error(Error::kCollectorLoadFailed, "Cannot load json: x");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Cannot load json: x");
  }
  try {
    throw Error(Error::kCredentialsFailed);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "");
  }
}

TEST(SourceBasename, DropsDirectories) {
  // The static_assert makes the compiler run SourceBasename, so it must stay constexpr. Comparing
  // 5 characters covers the four of "c.cc" and the terminating null.
  static_assert(std::char_traits<char>::compare(internal::SourceBasename("/a/b/c.cc"), "c.cc", 5) ==
                0);
  EXPECT_STREQ(internal::SourceBasename("c.cc"), "c.cc");
  EXPECT_STREQ(internal::SourceBasename("dir/"), "");
}

TEST(ThrowIf, FalseConditionTouchesNothing) {
  // A nonzero value is needed here: LogFailure ends by setting errno to 0, so a check that logged
  // by mistake would lose EACCES.
  errno = EACCES;
  THROW_IF(false, Error(Error::kCollectorSaveFailed, "never"));
  EXPECT_EQ(errno, EACCES);
  errno = 0;
  EXPECT_FALSE(ORVANE_LOG_IF(1 == 2, Error(Error::kCredentialsFailed)));
  EXPECT_EQ(errno, 0);
}

// The failure line as the system log receives it.
class FailureLine : public test::SandboxTest {
 protected:
  // Runs a THROW_IF whose condition holds with `saved_errno` set, and returns
  // the thrown error, errno afterwards, and the line number of the check.
  struct Outcome {
    // The initial code differs from the one Fire throws, and -1 is no errno value, so a check that
    // failed to throw cannot pass for one that did.
    Error error{Error::kInvalidJsonValue};
    int errno_after = -1;
    int line = 0;
  };
  static Outcome Fire(int saved_errno, const std::string& reason) {
    Outcome outcome;
    // The variable's name is part of the expected output: the log line quotes the condition's
    // text, "[failed]".
    const bool failed = true;
    try {
      errno = saved_errno;
      // The check must stay on the line directly below this one, or the recorded number no longer
      // matches the logged one.
      outcome.line = __LINE__ + 1;
      THROW_IF(failed, Error(Error::kCollectorSaveFailed, reason));
    } catch (const Error& e) {
      outcome.error = e;
      outcome.errno_after = errno;
    }
    return outcome;
  }
};

TEST_F(FailureLine, BothFormatsAsLogged) {
  struct Case {
    int saved_errno;
    std::string reason;
    std::string tail;  // what follows "Failed [<condition>], "
  };
  // With an empty reason and EPERM two spaces precede "[err": one follows "reason:", the other
  // comes before the bracket.
  const std::vector<Case> cases = {
      {0, "/var/packages/Orvane/etc/search.data", "reason: /var/packages/Orvane/etc/search.data"},
      {ENOSPC, "/var/packages/Orvane/etc/search.data",
       "reason: /var/packages/Orvane/etc/search.data [err: " + std::string(strerror(ENOSPC)) + "]"},
      {0, "", "reason: "},
      {EPERM, "", "reason:  [err: " + std::string(strerror(EPERM)) + "]"},
      {0, "%s%n %m", "reason: %s%n %m"},  // never a format itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("reason \"" + c.reason + "\", errno " + std::to_string(c.saved_errno));
    const Outcome outcome = Fire(c.saved_errno, c.reason);
    EXPECT_EQ(outcome.error.code(), Error::kCollectorSaveFailed);
    EXPECT_EQ(outcome.error.reason(), c.reason);
    EXPECT_EQ(outcome.errno_after, 0) << "errno after a throw";
    const std::vector<test::LogLine> lines = test::DrainLog();
    // An assertion that stops the test, because lines[0] is read below and would not exist if
    // nothing had been logged.
    ASSERT_TRUE(
        test::OneFailureLine(lines, "failed", ", " + c.tail, test::Caller(getpid(), geteuid())));
    // syslog was given only LOG_ERR; LOG_USER is the facility it falls back on.
    EXPECT_EQ(lines[0].priority, LOG_USER | LOG_ERR);
    const std::string expected = "error_test.cc:" + std::to_string(outcome.line) + " (" +
                                 std::to_string(getpid()) + ", " + std::to_string(geteuid()) +
                                 ") Failed [failed], " + c.tail;
    EXPECT_EQ(lines[0].message, expected);
  }
}

// The user id is read when the failure is logged, so the line must show 1001 even though the log
// is drained after the return to root.
TEST_F(FailureLine, ShowsEffectiveUserOfTheMoment) {
  test::BecomeUser(test::kAlice);
  const Outcome outcome = Fire(0, "r");
  test::ResetToRoot();
  EXPECT_TRUE(test::OneFailureLine(test::DrainLog(), "failed", "", test::Caller(getpid(), 1001)));
  EXPECT_EQ(outcome.errno_after, 0);
}

TEST_F(FailureLine, LogIfLogsWithoutThrowing) {
  errno = EIO;
  // The condition itself reads errno, so EIO has to survive until it is evaluated and then reach
  // the log line. The 0 expected after the process id is root's effective user id.
  const int line = __LINE__ + 1;
  EXPECT_TRUE(ORVANE_LOG_IF(errno == EIO, Error(Error::kCredentialsFailed)));
  EXPECT_EQ(errno, 0);
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_TRUE(test::OneFailureLine(lines, "errno == EIO"));
  EXPECT_EQ(lines[0].message, "error_test.cc:" + std::to_string(line) + " (" +
                                  std::to_string(getpid()) + ", 0) Failed [errno == EIO], " +
                                  "reason:  [err: " + strerror(EIO) + "]");
}

}  // namespace
}  // namespace orvane
