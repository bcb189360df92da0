// Stand-in for the appliance platform's functions, built on the system's own
// user database, credentials and file-system calls. This part: the error
// state (TROVCErrGet), the user-database lookup the other parts share, and
// the mount-point test.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>

#include "orvane/platform/platform.h"
#include "standin_internal.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace orvane {
namespace standin {
namespace {

thread_local int last_error = kErrNone;

}  // namespace

int Fail(int code) {
  last_error = code;
  return -1;
}

void Succeed() { last_error = kErrNone; }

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

}  // namespace

int MountTableHas(const char* path, std::istream& mountinfo) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return -1;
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

}  // namespace standin
}  // namespace orvane

namespace standin = orvane::standin;

extern "C" {

int TROVCErrGet(void) { return standin::last_error; }

int QUENFSDirIsMntPoint(const char* path) try {
  if (path == nullptr) return standin::Fail(standin::kErrInvalidArgument);
  struct statx stx;
  if (statx(AT_FDCWD, path, AT_NO_AUTOMOUNT, STATX_TYPE, &stx) != 0) {
    return standin::Fail(standin::kErrInvalidArgument);
  }
  standin::Succeed();
  if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? 1 : 0;
  }
  std::ifstream mountinfo("/proc/self/mountinfo");
  const int in_table = mountinfo ? standin::MountTableHas(path, mountinfo) : -1;
  return in_table < 0 ? standin::Fail(standin::kErrLookupFailed) : in_table;
} catch (const std::exception&) {
  return standin::Fail(standin::kErrNoMemory);
}

}  // extern "C"
