// The stand-in's answers and error codes, its ACL query and mount-point test,
// on real files, real ACL entries, real mounts and the test user database in
// the sandbox; the user database's and memory's failures are injected with
// the fault tests' interposer (faults/interpose.h).
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/interpose.h"
#include "orvane/platform/platform.h"
#include "standin_internal.h"
#include "support/sandbox/sandbox.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

// While set, statx reports no mount roots, as before Linux 5.8: the
// mount-point test falls back to the mount table.
bool statx_without_mount_roots = false;

}  // namespace

extern "C" int statx(int dir, const char* path, int flags, unsigned int mask,
                     struct statx* buffer) noexcept {
  using Fn = int (*)(int, const char*, int, unsigned int, struct statx*);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "statx"));
  const int answer = next(dir, path, flags, mask, buffer);
  if (answer == 0 && statx_without_mount_roots) {
    buffer->stx_attributes_mask &= ~uint64_t{STATX_ATTR_MOUNT_ROOT};
    buffer->stx_attributes &= ~uint64_t{STATX_ATTR_MOUNT_ROOT};
  }
  return answer;
}

namespace orvane {
namespace {

// What CheckACLPerm answers: at least one bit of `perm` is granted.
bool Granted(const char* path, int perm) {
  int granted = 0;
  return QUENACLPermGet(path, &granted) >= 0 && (perm & granted) != 0;
}

class Standin : public test::PackagesFolderTest {};
using StandinArguments = Standin;

// Runs `call` on a kernel whose statx does not report mount roots.
int WithoutMountRoots(const std::function<int()>& call) {
  statx_without_mount_roots = true;
  const int answer = call();
  statx_without_mount_roots = false;
  return answer;
}

// Runs `call` twice: once to find its first libc call of `kind`, then with
// that call failing (and, when `persistent`, every later one of its kind),
// with the first errno of its table in faults/interpose.h.
int WithFailing(faults::LibcCall kind, bool persistent, const std::function<int()>& call) {
  faults::ArmCalls({});
  call();
  faults::LibcCall kinds[256];
  const int counted = faults::CallTrace(kinds, 256);
  faults::DisarmCalls();
  const int made = std::min(counted, 256);
  const int index = static_cast<int>(std::find(kinds, kinds + made, kind) - kinds);
  if (index == made) {
    ADD_FAILURE() << "no " << faults::CallName(kind) << " call";
    return 0;
  }
  faults::ArmCalls({index + 1, 0, 0, persistent});
  const int answer = call();
  faults::DisarmCalls();
  return answer;
}

// What WithAllocationFailing returns when no allocation could be failed here
// (Valgrind's allocator; malloc under a sanitizer).
constexpr int kNotInjected = 1000;

// Runs `call` with its `nth` allocation failing; counted from the end when
// `nth` is not positive (0: the last), malloc's included.
int WithAllocationFailing(int nth, const std::function<int()>& call) {
  if (nth <= 0) {
    if (!faults::MallocReplaced()) return kNotInjected;
    call();  // a first call may allocate for good (the user database's first use)
    faults::ArmAllocations(0);
    call();
    nth += faults::DisarmAllocations().allocations;
  }
  faults::ArmAllocations(nth);
  const int answer = call();
  return faults::DisarmAllocations().injected ? answer : kNotInjected;
}

// The user database without the administrators group, in place (the fixture
// puts the test users' back).
void DropAdministratorsGroup() {
  std::ifstream in("/etc/group");
  std::string kept, line;
  while (std::getline(in, line)) {
    if (line.rfind("administrators:", 0) != 0) kept += line + "\n";
  }
  std::ofstream("/etc/group", std::ios::trunc) << kept;
}

// Each function's answer and the code TROVCErrGet reports after it: 0 after a
// success, whatever failed before; after a failure, its kind's code. The
// identity switch reports through errno instead. Runs as root.
TEST_F(StandinArguments, AnswersAndErrorCodes) {
  constexpr int kNone = 0;  // no error, as platform.h gives it
  // Each failure kind has a code of its own, so that a logged code tells it.
  EXPECT_EQ((std::set<int>{kNone, standin::kErrNoSuchUser, standin::kErrLookupFailed,
                           standin::kErrInvalidArgument, standin::kErrNoMemory})
                .size(),
            5u);
  // A thread that has made no call yet has no error.
  int fresh = -1;
  std::thread([&fresh] { fresh = TROVCErrGet(); }).join();
  EXPECT_EQ(fresh, kNone);

  constexpr int kFailed = -1;       // any negative answer
  constexpr int kNoCode = -1;       // the call reports through errno only
  constexpr int kNoErrno = -1;      // errno is not told
  constexpr int kEarlierCode = 99;  // no code of the stand-in's
  struct Case {
    const char* call;
    std::function<int()> run;
    int answer;
    int code;
    int error;  // errno afterwards, when told
  };
  int perm = 0;
  QUENUserInfo* record = nullptr;
  const auto user_by_uid = [&record](uid_t uid) {
    const int answer = QUENUserGetByUID(uid, &record);
    if (answer == 0) QUENUserFree(record);
    return answer;
  };
  // 1 when switched, 0 when not and root still.
  const auto switch_to = [](const char* name, bool effective_only) {
    errno = 0;
    const bool switched = ResetCredentialsByName(name, effective_only);
    return switched || geteuid() != 0 ? 1 : 0;
  };
  const std::vector<Case> cases = {
      {"QUENACLPermGet(\"\")", [&] { return QUENACLPermGet("", &perm); }, kFailed,
       standin::kErrInvalidArgument, kNoErrno},
      {"QUENACLPermGet(null)", [&] { return QUENACLPermGet(nullptr, &perm); }, kFailed,
       standin::kErrInvalidArgument, kNoErrno},
      {"QUENACLPermGet(\"/\", null)", [] { return QUENACLPermGet("/", nullptr); }, kFailed,
       standin::kErrInvalidArgument, kNoErrno},
      {"QUENACLPermGet(\"dir\")", [&] { return QUENACLPermGet("dir", &perm); }, 0, kNone, kNoErrno},
      {"QUENFSDirIsMntPoint(\"\")", [] { return QUENFSDirIsMntPoint(""); }, kFailed,
       standin::kErrInvalidArgument, kNoErrno},
      {"QUENFSDirIsMntPoint(null)", [] { return QUENFSDirIsMntPoint(nullptr); }, kFailed,
       standin::kErrInvalidArgument, kNoErrno},
      {"QUENFSDirIsMntPoint(\"dir\"), mount table",
       [] { return WithoutMountRoots([] { return QUENFSDirIsMntPoint("dir"); }); }, 0, kNone,
       kNoErrno},
      {"QUENFSDirIsMntPoint(\"dir\"), mount table, no memory",
       [] {
         return WithoutMountRoots(
             [] { return WithAllocationFailing(0, [] { return QUENFSDirIsMntPoint("dir"); }); });
       },
       kFailed, standin::kErrNoMemory, kNoErrno},
      {"QUENUserGetByUID(alice, null)", [] { return QUENUserGetByUID(test::kAlice.uid, nullptr); },
       kFailed, standin::kErrInvalidArgument, kNoErrno},
      {"QUENUserGetByUID(alice)", [&] { return user_by_uid(test::kAlice.uid); }, 0, kNone,
       kNoErrno},
      {"QUENUserGetByUID(4242)", [&] { return user_by_uid(4242); }, kFailed,
       standin::kErrNoSuchUser, kNoErrno},
      {"QUENUserGetByUID(alice), getpwuid_r fails",
       [&] {
         return WithFailing(faults::LibcCall::kGetpwuid, false,
                            [&] { return user_by_uid(test::kAlice.uid); });
       },
       kFailed, standin::kErrLookupFailed, kNoErrno},
      {"TROVGroupIsAdminGroupMem(null, 0)", [] { return TROVGroupIsAdminGroupMem(nullptr, 0); },
       kFailed, standin::kErrInvalidArgument, kNoErrno},
      {"TROVGroupIsAdminGroupMem(nosuchuser)",
       [] { return TROVGroupIsAdminGroupMem("nosuchuser", 0); }, kFailed, standin::kErrNoSuchUser,
       kNoErrno},
      {"TROVGroupIsAdminGroupMem(bob), getpwnam_r fails",
       [] {
         return WithFailing(faults::LibcCall::kGetpwnam, false,
                            [] { return TROVGroupIsAdminGroupMem("bob", 0); });
       },
       kFailed, standin::kErrLookupFailed, kNoErrno},
      {"TROVGroupIsAdminGroupMem(bob), /etc/group unreadable",
       [] {
         EXPECT_EQ(chmod("/etc/group", 0600), 0);
         test::BecomeUser(test::kAlice);
         const int answer = TROVGroupIsAdminGroupMem("bob", 0);
         test::ResetToRoot();
         EXPECT_EQ(chmod("/etc/group", 0644), 0);
         return answer;
       },
       kFailed, standin::kErrLookupFailed, kNoErrno},
      {"TROVGroupIsAdminGroupMem(bob), no administrators group",
       [] {
         DropAdministratorsGroup();
         const int answer = TROVGroupIsAdminGroupMem("bob", 0);
         test::RestoreTestUsers();
         return answer;
       },
       0, kNone, kNoErrno},
      {"TROVGroupIsAdminGroupMem(bob), getgrouplist fails",
       [] {
         return WithFailing(faults::LibcCall::kGetgrouplist, true,
                            [] { return TROVGroupIsAdminGroupMem("bob", 0); });
       },
       kFailed, standin::kErrNoMemory, kNoErrno},
      {"TROVGroupIsAdminGroupMem(bob), no memory",
       [] { return WithAllocationFailing(1, [] { return TROVGroupIsAdminGroupMem("bob", 0); }); },
       kFailed, standin::kErrNoMemory, kNoErrno},
      {"QUENUserGetByUID(alice), no memory for the lookup",
       [&] { return WithAllocationFailing(1, [&] { return user_by_uid(test::kAlice.uid); }); },
       kFailed, standin::kErrNoMemory, kNoErrno},
      {"QUENUserGetByUID(alice), no memory for the record",
       [&] { return WithAllocationFailing(-1, [&] { return user_by_uid(test::kAlice.uid); }); },
       kFailed, standin::kErrNoMemory, kNoErrno},
      {"QUENUserGetByUID(alice), no memory for the name",
       [&] { return WithAllocationFailing(0, [&] { return user_by_uid(test::kAlice.uid); }); },
       kFailed, standin::kErrNoMemory, kNoErrno},
      {"ResetCredentialsByName(alice, false)", [&] { return switch_to("alice", false); }, 0,
       kNoCode, EINVAL},
      {"ResetCredentialsByName(alice), no memory",
       [&] { return WithAllocationFailing(1, [&] { return switch_to("alice", true); }); }, 0,
       kNoCode, ENOMEM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    standin::Fail(kEarlierCode);
    const int answer = c.run();
    const int error = errno;
    if (answer == kNotInjected) {
      std::printf("%s: no allocation can be failed here\n", c.call);
      continue;
    }
    if (c.answer == kFailed) {
      EXPECT_LT(answer, 0);
    } else {
      EXPECT_EQ(answer, c.answer);
    }
    if (c.code != kNoCode) {
      EXPECT_EQ(TROVCErrGet(), c.code);
    }
    if (c.error != kNoErrno) {
      EXPECT_EQ(error, c.error);
    }
  }
}

TEST_F(Standin, AclPermissions) {
  PutFile("/var/packages/r", "");
  PutFile("/var/packages/rw", "");
  PutFile("/var/packages/none", "");
  ASSERT_EQ(chmod("r", 0444), 0);
  ASSERT_EQ(chmod("rw", 0666), 0);
  ASSERT_EQ(chmod("none", 0000), 0);
  struct Case {
    const char* path;
    int perm;
    bool as_root, as_alice;
  };
  const std::vector<Case> cases = {
      {"r", 4, true, true},         {"r", 2, true, false},  {"r", 6, true, true},
      {"r", 1, false, false},       {"rw", 2, true, true},  {"none", 4, true, false},
      {"none", 7, true, false},     {"dir", 1, true, true}, {"r", 0, false, false},
      {"missing", 7, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Granted(c.path, c.perm), c.as_root) << "root, " << c.path << " perm " << c.perm;
  }
  test::BecomeUser(test::kAlice);
  for (const Case& c : cases) {
    EXPECT_EQ(Granted(c.path, c.perm), c.as_alice) << "alice, " << c.path << " perm " << c.perm;
  }
  test::ResetToRoot();

  // An ACL entry grants alice what the mode bits deny.
  if (system("command -v setfacl >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setfacl is missing (Debian's acl package): the ACL entry's grant is untested";
  }
  ASSERT_EQ(system("setfacl -m u:alice:rw /var/packages/none"), 0);
  test::BecomeUser(test::kAlice);
  EXPECT_TRUE(Granted("none", 2));
  EXPECT_FALSE(Granted("none", 1));
  test::BecomeUser(test::kBob);
  EXPECT_FALSE(Granted("none", 6));
}

TEST_F(Standin, MountPoints) {
  ASSERT_EQ(mkdir("mnt", 0755), 0);
  EXPECT_EQ(QUENFSDirIsMntPoint("/var/packages/mnt"), 0);
  ASSERT_EQ(mount("none", "/var/packages/mnt", "tmpfs", 0, "size=64k"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/var/packages/mnt"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/proc"), 0);
  EXPECT_GT(QUENFSDirIsMntPoint("/var/packages"), 0);
  EXPECT_EQ(QUENFSDirIsMntPoint("/var/packages/dir"), 0);
  EXPECT_LT(QUENFSDirIsMntPoint("/var/packages/missing"), 0);
  ASSERT_EQ(umount("/var/packages/mnt"), 0);

  // A mount hidden by a later one over its parent: its path now names a plain
  // folder, though the mount table still lists it.
  ASSERT_EQ(mkdir("outer", 0755), 0);
  ASSERT_EQ(mkdir("outer/inner", 0755), 0);
  ASSERT_EQ(mount("none", "/var/packages/outer/inner", "tmpfs", 0, "size=64k"), 0);
  ASSERT_EQ(mount("none", "/var/packages/outer", "tmpfs", 0, "size=64k"), 0);
  ASSERT_EQ(mkdir("/var/packages/outer/inner", 0755), 0);
  EXPECT_EQ(QUENFSDirIsMntPoint("/var/packages/outer/inner"), 0);
  ASSERT_EQ(umount("/var/packages/outer"), 0);
  ASSERT_EQ(umount("/var/packages/outer/inner"), 0);
}

// The mount table, for kernels whose statx does not tell mount roots: a mount
// point is found by its resolved path, octal escapes in the table decoded.
TEST_F(Standin, MountTableFallback) {
  ASSERT_EQ(mkdir("mounted", 0755), 0);
  ASSERT_EQ(mkdir("my disk", 0755), 0);
  ASSERT_EQ(mkdir("plain", 0755), 0);
  ASSERT_EQ(mkdir("cut\\04", 0755), 0);
  ASSERT_EQ(symlink("mounted", "link"), 0);
  const std::string table =
      "22 1 0:21 / /proc rw,nosuid - proc proc rw\n"
      "40 22 0:35 / /var/packages/mounted rw - tmpfs none rw\n"
      "41 22 0:36 / /var/packages/my\\040disk rw - tmpfs none rw\n"
      "42 22 0:37 / /var/packages/cut\\04 rw - tmpfs none rw\n";
  struct Case {
    const char* path;
    int answer;
  };
  for (const Case& c : {Case{"/var/packages/mounted", 1}, Case{"/var/packages/link", 1},
                        Case{"/var/packages/my disk", 1}, Case{"/var/packages/plain", 0},
                        Case{"/var/packages/my\\040disk", -1}, Case{"/var/packages/missing", -1},
                        // An escape cut short by the end of the field is kept as it is.
                        Case{"/var/packages/cut\\04", 1}}) {
    SCOPED_TRACE(c.path);
    std::istringstream mountinfo(table);
    EXPECT_EQ(standin::MountTableHas(c.path, mountinfo), c.answer);
  }
}

}  // namespace
}  // namespace orvane
