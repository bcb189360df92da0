/*
 * Builds a private mount tree around the calling thread and generates the account files that
 * lookups see inside it. MakeSandbox() fixes the order: leave the host's mount namespace, stop
 * propagation, cover /var with an empty tmpfs, then write files there and mount them over /etc and
 * /dev. UserDatabase() turns the constant tables into passwd and group texts without touching the
 * disk, so callers can also ask for variants. Failed system calls reach Check(), which throws
 * SetupError; mounts made before the throw stay in place. BindLogSocket() is a separate step that
 * belongs after MakeSandbox(), because it creates its socket in whatever /dev is current.
 */
#include "support/sandbox/setup.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/files.h"

namespace orvane {
namespace test {
namespace setup {
namespace {

constexpr char kSandboxDir[] = "/var/.sandbox";
constexpr char kNsswitchFile[] = "/var/.sandbox/nsswitch.conf";
// The new /dev grows here, not in place, because the device nodes under the old /dev must stay
// reachable as bind sources until the last one is bound.
constexpr char kNewDevDir[] = "/var/.sandbox/dev";
constexpr char kLogPath[] = "/dev/log";
// Receive buffer asked for /dev/log.
constexpr int kLogReceiveBuffer = 4 << 20;

constexpr TestUser kNobody{"nobody", 65534, 65534};
constexpr TestUser kUsers[] = {kRoot, kAlice, kBob, kCarol, kNobody};

struct TestGroup {
  const char* name;
  gid_t gid;
  const char* member;  // nullptr: none besides the users whose own group it is
};
// The gids of the users' own groups repeat those in kUsers; change both together, or a user's
// primary gid has no group name.
constexpr TestGroup kGroups[] = {{"root", 0, nullptr},
                                 {"alice", 1001, nullptr},
                                 {"bob", 1002, nullptr},
                                 {"carol", 1003, nullptr},
                                 {"administrators", kAdministratorsGid, "bob"},
                                 {"nogroup", 65534, nullptr}};

bool Contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// For bob this gives "bob:x:1002:1002:bob:/home/bob:/bin/sh"; root differs in having /root as its
// home. The home folder is named here but not created.
std::string PasswdLine(const TestUser& user) {
  const std::string name = user.name;
  const std::string home = user.uid == 0 ? "/root" : "/home/" + name;
  return name + ":x:" + std::to_string(user.uid) + ":" + std::to_string(user.gid) + ":" + name +
         ":" + home + ":/bin/sh\n";
}

void MountOrThrow(const char* source, const std::string& target, const char* type,
                  unsigned long flags,  // NOLINT(google-runtime-int): mount(2)'s type
                  const char* data) {
  Check(mount(source, target.c_str(), type, flags, data) == 0,
        std::string("mount ") + (source ? source : "") + " on " + target);
}

// Needs kSandboxDir to exist already. The nsswitch text restricts passwd, group and shadow lookups
// to the local files, so no other name service can add users.
void BindOverEtc() {
  const auto [passwd, group] = UserDatabase({});
  const std::pair<const char*, std::string> files[] = {
      {kPasswdFile, passwd},
      {kGroupFile, group},
      {kNsswitchFile, "passwd: files\ngroup: files\nshadow: files\n"}};
  for (const auto& [path, text] : files) {
    Check(WriteFile(path, text), std::string("write ") + path);
  }
  // A bind mount shows the inode its source has at this moment: rewriting kPasswdFile in place
  // shows through at /etc/passwd, while renaming another file over it would not.
  MountOrThrow(kPasswdFile, "/etc/passwd", nullptr, MS_BIND, nullptr);
  MountOrThrow(kGroupFile, "/etc/group", nullptr, MS_BIND, nullptr);
  MountOrThrow(kNsswitchFile, "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr);
}

// Builds a minimal /dev on a tmpfs aside, then moves it over /dev. The
// devices are bound from the real /dev; /dev/shm is a fresh tmpfs, so shared
// memory objects stay private too.
void MakePrivateDev() {
  const std::string dev = kNewDevDir;
  Check(mkdir(kNewDevDir, 0755) == 0, "mkdir " + dev);
  MountOrThrow("tmpfs", dev, "tmpfs", MS_NOSUID, "mode=0755");
  for (const char* node : {"null", "zero", "full", "random", "urandom", "tty"}) {
    const std::string target = dev + "/" + node;
    // A device node can be bound only over an existing non-directory, so an empty file is made as
    // the mount point.
    const int fd = open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    Check(fd >= 0, "create " + target);
    Check(close(fd) == 0, "close " + target);
    MountOrThrow((std::string("/dev/") + node).c_str(), target, nullptr, MS_BIND, nullptr);
  }
  Check(mkdir((dev + "/pts").c_str(), 0755) == 0, "mkdir " + dev + "/pts");
  MountOrThrow("/dev/pts", dev + "/pts", nullptr, MS_BIND | MS_REC, nullptr);
  // The tmpfs mounted next hides this folder, so the mode that processes see comes from
  // "mode=1777" and not from mkdir, whose mode the umask may narrow.
  Check(mkdir((dev + "/shm").c_str(), 01777) == 0, "mkdir " + dev + "/shm");
  MountOrThrow("tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
  const std::pair<const char*, const char*> links[] = {{"/proc/self/fd", "fd"},
                                                       {"/proc/self/fd/0", "stdin"},
                                                       {"/proc/self/fd/1", "stdout"},
                                                       {"/proc/self/fd/2", "stderr"}};
  for (const auto& [to, name] : links) {
    Check(symlink(to, (dev + "/" + name).c_str()) == 0, "symlink " + dev + "/" + name);
  }
  // The move carries the nodes, pts and shm mounted below along with it. The kernel refuses it
  // when the source's parent mount is shared, so it relies on MakeSandbox() having made mounts
  // private. Afterwards the old mount point is an empty folder again and rmdir succeeds.
  MountOrThrow(kNewDevDir, "/dev", nullptr, MS_MOVE, nullptr);
  Check(rmdir(kNewDevDir) == 0, "rmdir " + dev);
}

}  // namespace

void Check(bool ok, const std::string& what) {
  if (!ok) throw SetupError(ErrnoText(what));
}

bool IsTestUser(const std::string& name) {
  return std::any_of(std::begin(kUsers), std::end(kUsers),
                     [&](const TestUser& user) { return name == user.name; });
}

// With `removed` {"bob"}, bob's passwd line goes, "bob:x:1002:" stays, and the administrators line
// becomes "administrators:x:1100:". `removed` does not filter `added`, so a test user can be
// replaced by another of the same name.
std::pair<std::string, std::string> UserDatabase(const std::vector<std::string>& removed,
                                                 const std::vector<TestUser>& added,
                                                 int extra_groups) {
  std::string passwd;
  for (const TestUser& user : added) passwd += PasswdLine(user);
  for (const TestUser& user : kUsers) {
    if (!Contains(removed, user.name)) passwd += PasswdLine(user);
  }
  std::string group;
  for (const TestGroup& entry : kGroups) {
    const bool listed = entry.member != nullptr && !Contains(removed, entry.member);
    group += std::string(entry.name) + ":x:" + std::to_string(entry.gid) + ":" +
             (listed ? entry.member : "") + "\n";
  }
  // With kDave added and `extra_groups` 2, this appends "extra3000:x:3000:dave" and
  // "extra3001:x:3001:dave". Without an added user there is no member to list, so no groups are
  // made.
  for (int i = 0; i < extra_groups && !added.empty(); ++i) {
    const gid_t gid = kExtraGroupsGid + static_cast<gid_t>(i);
    group +=
        "extra" + std::to_string(gid) + ":x:" + std::to_string(gid) + ":" + added[0].name + "\n";
  }
  return {passwd, group};
}

void CheckRoot() {
  if (geteuid() != 0) {
    throw SetupError("not running as root (euid " + std::to_string(geteuid()) + ")");
  }
}

bool SandboxRequired() {
  const char* value = std::getenv("ORVANE_REQUIRE_SANDBOX");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

void MakeSandbox() {
  CheckRoot();
  // The new namespace starts as a copy of the host's mounts, and shared ones still propagate until
  // the next step.
  Check(unshare(CLONE_NEWNS) == 0, "unshare(CLONE_NEWNS)");
  // Nothing mounted below may reach the host, so every mount is made private
  // from "/" down. That needs "/" to be a mount point, which it is not in a
  // plain chroot; binding it onto itself from inside would propagate the new
  // mount to the host, so the caller must do it.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    // Building the message may change errno, so it is saved here and put back before Check() turns
    // it into text.
    const int error = errno;
    std::string what = "mount on /";
    if (error == EINVAL) {
      what +=
          " (/ is not a mount point, as in a plain chroot: bind the chroot's folder onto itself "
          "before entering it, mount --bind DIR DIR, or use unshare --mount or systemd-nspawn)";
    }
    errno = error;
    Check(false, what);
  }
  // An empty /var: the tests own /var/packages, and a name-service cache
  // (its socket is under /var/run) cannot answer lookups.
  MountOrThrow("tmpfs", "/var", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755");
  Check(mkdir(kSandboxDir, 0755) == 0, std::string("mkdir ") + kSandboxDir);
  BindOverEtc();
  MakePrivateDev();
}

std::string MountNamespace() {
  char target[128];
  // readlink() does not terminate the text, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/ns/mnt", target, sizeof(target));
  return n <= 0 ? "" : std::string(target, static_cast<size_t>(n));
}

int BindLogSocket() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "socket AF_UNIX");
  // The descriptor has no owning object, so a failed step must close it before the error goes on
  // to the caller.
  try {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, kLogPath, sizeof(address.sun_path) - 1);
    Check(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0,
          std::string("bind ") + kLogPath);
    // Sending to the socket needs write permission on its file, and bind() creates that file with
    // a mode cut by the umask.
    Check(chmod(kLogPath, 0666) == 0, std::string("chmod ") + kLogPath);
    // Beyond rmem_max needs SO_RCVBUFFORCE; plain SO_RCVBUF is the fallback.
    Check(setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kLogReceiveBuffer,
                     sizeof(kLogReceiveBuffer)) == 0 ||
              setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kLogReceiveBuffer,
                         sizeof(kLogReceiveBuffer)) == 0,
          "setsockopt SO_RCVBUF");
  } catch (const SetupError&) {
    (void)close(fd);
    throw;
  }
  return fd;
}

}  // namespace setup
}  // namespace test
}  // namespace orvane
