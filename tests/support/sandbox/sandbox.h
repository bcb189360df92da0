// Test sandbox: lets tests meet the real system (the usage record file's
// fixed path under /var, the user database, identity switches, the system
// log) without touching the host.
//
// The test binary's main() enters it before GoogleTest or any thread starts
// (or the launcher made it before the binary started): a private mount
// namespace, an empty tmpfs over /var, a test user database
// bound over /etc/passwd, /etc/group and /etc/nsswitch.conf ("files" only),
// and a private /dev whose /dev/log is a datagram socket that the tests read.
// As non-root the sandbox is not entered; tests that need it skip, unless the
// environment sets ORVANE_REQUIRE_SANDBOX=1 (CI), where they fail instead.
#ifndef ORVANE_TESTS_SUPPORT_SANDBOX_SANDBOX_H_
#define ORVANE_TESTS_SUPPORT_SANDBOX_SANDBOX_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/sandbox/setup.h"  // TestUser and the test users

namespace orvane {
namespace test {

// Enters the sandbox; called by main() first thing. Never throws. In a
// program that the launcher started inside a sandbox it made (see
// setup.h), enters none of its own: it takes the launcher's and only
// adds the log socket.
void EnterSandbox();

// True when the sandbox was entered.
bool SandboxActive();
// True when the sandbox was entered and the launcher had made it.
bool SandboxMadeByLauncher();
// Why the sandbox is not active ("" when it is).
const std::string& SandboxUnavailableReason();
// True when ORVANE_REQUIRE_SANDBOX=1: a missing sandbox is a failure.
bool SandboxRequired();

// One message received on /dev/log, as glibc's syslog framed it:
// "<priority>timestamp tag: message".
struct LogLine {
  int priority = -1;    // facility * 8 + severity
  std::string tag;      // the program name before ": ", without "[pid]"
  std::string message;  // the text the caller logged
  std::string raw;      // the whole datagram
};

// Reads and removes every message waiting on /dev/log (waits briefly for
// stragglers). Empty when the sandbox is not active.
std::vector<LogLine> DrainLog();
// DrainLog without the wait: for lines this process wrote itself, which
// syslog() has queued on the socket by the time it returns.
std::vector<LogLine> DrainOwnLog();

// Rewrites the test user database without user `name` and the users removed
// before (the files are changed in place, so lookups see it at once), or
// restores the full set. A removed user's own group stays; the user leaves
// every group's member list.
void RemoveTestUser(const std::string& name);
// Adds `user` to the test user database ahead of every test user, so that a
// lookup by name finds it before a test user of the same name (its `name`
// must outlive the database: a literal). RestoreTestUsers removes it. With
// `groups` above 1, the first user added is in that many groups: its own and
// `groups` - 1 more.
void AddTestUser(const TestUser& user, int groups = 1);
void RestoreTestUsers();

// Sets the effective identity directly, in the platform stand-in's order
// (root, groups, group id, user id), keeping real and saved ids at 0 so it can
// be undone.
// Fails the current test when a call fails.
void BecomeUser(const TestUser& user);
// Back to root with root's groups.
void ResetToRoot();

// The usage record file's folder, which MakeRecordFolder creates, and the
// file (the library's kCollectorRecordPath).
inline constexpr char kRecordFolder[] = "/var/packages/Orvane/etc";
inline const std::string kRecordPath = std::string(kRecordFolder) + "/search.data";

// Fixture for tests that need the sandbox: skips (or fails, when required)
// without it; gives each test a fresh empty tmpfs at /var/packages and a
// drained log; afterwards resets the identity to root, restores the user
// database and unmounts /var/packages.
class SandboxTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates /var/packages/Orvane/etc (mode 0755), the usage record file's
  // folder.
  static void MakeRecordFolder();
  // Writes `text` to `path` (created or truncated; a regular file gets mode
  // 0644 whatever it had); fails the test when it cannot. test::WriteFile
  // (support/files.h) is the form that answers false instead.
  static void PutFile(const std::string& path, const std::string& text);
  // The whole content of `path`; fails the test when unreadable.
  // test::ReadFile is the form that answers false instead.
  static std::string FileText(const std::string& path);
};

// A SandboxTest that works in the fresh /var/packages, which holds an empty
// folder "dir"; the current folder is "/" again afterwards.
class PackagesFolderTest : public SandboxTest {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_SANDBOX_SANDBOX_H_
