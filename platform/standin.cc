// Stand-in for the appliance platform's functions, built on the system's own
// user database, credentials and file-system calls.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "ids/ids.h"
#include "orvane/platform/platform.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace {

using orvane::platform_ids::Ids;

// Error codes of the stand-in, as TROVCErrGet reports them.
constexpr int kErrNone = 0;
constexpr int kErrNoSuchUser = 1;       // the user database has no such user
constexpr int kErrLookupFailed = 2;     // the user database could not be read
constexpr int kErrInvalidArgument = 3;  // a null or unusable argument
constexpr int kErrNoMemory = 4;

constexpr char kAdministratorsGroup[] = "administrators";

thread_local int last_error = kErrNone;

int Fail(int code) {
  last_error = code;
  return -1;
}

// Runs a reentrant user-database lookup, `lookup(buffer, size)` returning
// what getpwnam_r and its kin return, with a buffer that grows while the
// lookup reports ERANGE. `buffer` keeps the strings of the entry found.
template <typename Lookup>
int LookUp(std::vector<char>& buffer, Lookup lookup) {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);  // NOLINT(google-runtime-int)
  buffer.resize(static_cast<size_t>(size < 16384 ? 16384 : size));
  int rc = 0;
  while ((rc = lookup(buffer.data(), buffer.size())) == ERANGE && buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  return rc;
}

// The user database entry of `name`; false with errno set when there is none
// (ENOENT) or the lookup failed.
bool PasswdByName(const std::string& name, uid_t& uid, gid_t& gid) {
  std::vector<char> buffer;
  struct passwd pw;
  struct passwd* result = nullptr;
  const int rc = LookUp(buffer, [&](char* data, size_t size) {
    return getpwnam_r(name.c_str(), &pw, data, size, &result);
  });
  if (rc != 0) {
    errno = rc;
    return false;
  }
  if (result == nullptr) {
    errno = ENOENT;
    return false;
  }
  uid = pw.pw_uid;
  gid = pw.pw_gid;
  return true;
}

}  // namespace

extern "C" {

int QUENUserGetByUID(uid_t uid, QUENUserInfo** record) try {
  if (record == nullptr) return Fail(kErrInvalidArgument);
  std::vector<char> buffer;
  struct passwd pw;
  struct passwd* result = nullptr;
  const int rc = LookUp(
      buffer, [&](char* data, size_t size) { return getpwuid_r(uid, &pw, data, size, &result); });
  if (rc != 0) return Fail(kErrLookupFailed);
  if (result == nullptr) return Fail(kErrNoSuchUser);
  auto* info = static_cast<QUENUserInfo*>(std::calloc(1, sizeof(QUENUserInfo)));
  if (info == nullptr) return Fail(kErrNoMemory);
  info->name = strdup(pw.pw_name);
  if (info->name == nullptr) {
    std::free(info);
    return Fail(kErrNoMemory);
  }
  info->uid = pw.pw_uid;
  info->gid = pw.pw_gid;
  *record = info;
  last_error = kErrNone;
  return 0;
} catch (const std::bad_alloc&) {
  return Fail(kErrNoMemory);
}

void QUENUserFree(QUENUserInfo* record) {
  if (record == nullptr) return;
  std::free(record->name);
  std::free(record);
}

int TROVCErrGet(void) { return last_error; }

int TROVGroupIsAdminGroupMem(const char* name, int flags) try {
  if (name == nullptr || flags != 0) return Fail(kErrInvalidArgument);
  uid_t uid = 0;
  gid_t gid = 0;
  if (!PasswdByName(name, uid, gid)) {
    return Fail(errno == ENOENT ? kErrNoSuchUser : kErrLookupFailed);
  }
  std::vector<char> buffer;
  struct group gr;
  struct group* admins = nullptr;
  const int rc = LookUp(buffer, [&](char* data, size_t size) {
    return getgrnam_r(kAdministratorsGroup, &gr, data, size, &admins);
  });
  if (rc != 0) return Fail(kErrLookupFailed);
  last_error = kErrNone;
  if (admins == nullptr) return 0;  // no such group: nobody is an administrator
  std::vector<gid_t> groups;
  if (!orvane::platform_ids::GroupsOf(name, gid, groups)) return Fail(kErrNoMemory);
  for (gid_t g : groups) {
    if (g == admins->gr_gid) return 1;
  }
  return 0;
} catch (const std::bad_alloc&) {
  return Fail(kErrNoMemory);
}

int QUENACLPermGet(const char* path, int* perm) {
  if (path == nullptr || perm == nullptr) return Fail(kErrInvalidArgument);
  // The kernel decides, for the effective ids, with ACLs and capabilities.
  if (faccessat(AT_FDCWD, path, F_OK, AT_EACCESS) != 0) return Fail(kErrInvalidArgument);
  int granted = 0;
  if (faccessat(AT_FDCWD, path, R_OK, AT_EACCESS) == 0) granted |= 4;
  if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) == 0) granted |= 2;
  if (faccessat(AT_FDCWD, path, X_OK, AT_EACCESS) == 0) granted |= 1;
  *perm = granted;
  last_error = kErrNone;
  return 0;
}

}  // extern "C"

namespace {

// Decodes the octal escapes (\040 and the like) of a mountinfo field.
std::string UnescapeMountField(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.find_first_not_of("01234567") == std::string::npos) {
        out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// The mount table's answer, for kernels whose statx does not report mount
// roots: is the resolved `path` a mount point in /proc/self/mountinfo?
int MountTableHas(const char* path) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return -1;
  std::ifstream mountinfo("/proc/self/mountinfo");
  if (!mountinfo) return -1;
  std::string line;
  while (std::getline(mountinfo, line)) {
    // Fields: id, parent id, major:minor, root, mount point, ...
    size_t start = 0;
    for (int field = 0; field < 4 && start != std::string::npos; ++field) {
      start = line.find(' ', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) continue;
    const size_t end = line.find(' ', start);
    if (UnescapeMountField(line.substr(start, end - start)) == resolved) return 1;
  }
  return 0;
}

}  // namespace

extern "C" int QUENFSDirIsMntPoint(const char* path) try {
  if (path == nullptr) return Fail(kErrInvalidArgument);
  struct statx stx;
  if (statx(AT_FDCWD, path, AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) {
    return Fail(kErrInvalidArgument);
  }
  last_error = kErrNone;
  if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? 1 : 0;
  }
  const int in_table = MountTableHas(path);
  return in_table < 0 ? Fail(kErrLookupFailed) : in_table;
} catch (const std::exception&) {
  return Fail(kErrNoMemory);
}

// The platform's signature takes the name by value.
// cppcheck-suppress passedByValue
bool ResetCredentialsByName(std::string name,  // NOLINT(performance-unnecessary-value-param)
                            bool effective_only) try {
  if (!effective_only) {
    // Permanent switches are not offered: every switch must be undoable.
    errno = EINVAL;
    return false;
  }
  // Everything that allocates comes first: the switch itself never throws.
  Ids target;
  if (!PasswdByName(name, target.euid, target.egid)) return false;
  if (!orvane::platform_ids::GroupsOf(name.c_str(), target.egid, target.groups)) return false;
  Ids before;
  if (!orvane::platform_ids::CurrentIds(before)) return false;
  if (orvane::platform_ids::ApplyIds(target)) return true;
  // Put back what was in force, every step attempted (see ids.h), so that a
  // failed switch leaves no half-made identity behind; report the first
  // failure of the switch itself.
  const int saved = errno;
  orvane::platform_ids::RestoreIds(before);
  errno = saved;
  return false;
} catch (const std::bad_alloc&) {
  errno = ENOMEM;  // before anything changed
  return false;
}
