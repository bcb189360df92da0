// Making the test sandbox: its mounts, its user database and its private
// /dev. Shared by EnterSandbox() (sandbox.h), which makes it inside the test
// process, and by the launcher (launcher.cc), which makes it before it starts
// a test binary that the sandbox must already surround when it is loaded.
// Uses no GoogleTest, so that the launcher can be built for the build machine
// with the file helpers (support/files.h) alone.
#ifndef ORVANE_TESTS_SUPPORT_SANDBOX_SETUP_H_
#define ORVANE_TESTS_SUPPORT_SANDBOX_SETUP_H_

#include <sys/types.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace test {

struct TestUser {
  const char* name;
  uid_t uid;
  gid_t gid;
};

// The users of the test user database. bob belongs to "administrators".
inline constexpr TestUser kRoot{"root", 0, 0};
inline constexpr TestUser kAlice{"alice", 1001, 1001};
inline constexpr TestUser kBob{"bob", 1002, 1002};
inline constexpr TestUser kCarol{"carol", 1003, 1003};
inline constexpr gid_t kAdministratorsGid = 1100;
// Users a test adds (AddTestUser), outside the database: dave, and another
// user named alice, whom a lookup by name finds ahead of the test user.
inline constexpr TestUser kDave{"dave", 1005, 1005};
inline constexpr TestUser kOtherAlice{"alice", 1004, 1004};

namespace setup {

// Where the sandbox keeps its own files, inside the private /var.
inline constexpr char kPasswdFile[] = "/var/.sandbox/passwd";
inline constexpr char kGroupFile[] = "/var/.sandbox/group";

// The environment variable through which the launcher tells the program it
// starts that the sandbox is made: its value is the sandbox's mount namespace
// as /proc/self/ns/mnt names it. A process trusts it only when that is its
// own namespace, so a stray value can never make the host pass for a sandbox.
inline constexpr char kLaunchedVariable[] = "ORVANE_SANDBOX_MOUNT_NAMESPACE";

// A failed step of making the sandbox; its text says which and why.
class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws SetupError(ErrnoText(what)) when `ok` is false.
void Check(bool ok, const std::string& what);

// Throws SetupError unless the process runs as root: the sandbox needs it.
void CheckRoot();

// True when ORVANE_REQUIRE_SANDBOX=1: a sandbox that cannot be made is a
// failure, not a reason to skip.
bool SandboxRequired();

// True when `name` is a user of the test user database.
bool IsTestUser(const std::string& name);

// The passwd and group texts of the user database: the users `added` first,
// then the test users without those `removed`. A removed user keeps its own
// group but leaves every member list. `extra_groups` more groups (gids from
// kExtraGroupsGid up) list the first user added as their member.
std::pair<std::string, std::string> UserDatabase(const std::vector<std::string>& removed,
                                                 const std::vector<TestUser>& added = {},
                                                 int extra_groups = 0);
inline constexpr gid_t kExtraGroupsGid = 3000;

// Makes the sandbox around the calling thread, as root: a private mount
// namespace in which nothing propagates back to the host, an empty tmpfs over
// /var, the test user database bound over /etc/passwd, /etc/group and
// /etc/nsswitch.conf, and a private /dev (without /dev/log: the log socket
// belongs to the process that reads it). Only the calling thread moves into
// the namespace. Throws SetupError, also when not root.
void MakeSandbox();

// The calling process's mount namespace as /proc/self/ns/mnt names it; ""
// when it cannot be read.
std::string MountNamespace();

// The sandbox's system log socket: binds a datagram socket at /dev/log that
// every identity may send to, with room for bursts of long messages (how many
// wait is bounded apart from that), and returns it, non-blocking and closed on
// exec. Throws SetupError.
int BindLogSocket();

}  // namespace setup
}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_SANDBOX_SETUP_H_
