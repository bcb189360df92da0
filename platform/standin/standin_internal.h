// What the stand-in's parts share: the calling thread's error code and the
// user-database lookup (the identity switch has its own, orvane/identity/identity.h). Defined
// in standin_core.cc; in the emulated appliance platform they live in
// libquencore.so.6, and the other platform libraries call them there, so
// TROVCErrGet sees every part's errors. Internal to platform/standin/.
#ifndef ORVANE_PLATFORM_STANDIN_INTERNAL_H_
#define ORVANE_PLATFORM_STANDIN_INTERNAL_H_

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace orvane {
namespace standin {

// Error codes of the stand-in, as TROVCErrGet reports them.
constexpr int kErrNone = 0;
constexpr int kErrNoSuchUser = 1;       // the user database has no such user
constexpr int kErrLookupFailed = 2;     // the user database could not be read
constexpr int kErrInvalidArgument = 3;  // a null or unusable argument
constexpr int kErrNoMemory = 4;

// Sets the calling thread's error code to `code` and returns -1.
int Fail(int code);
// Sets the calling thread's error code to kErrNone.
void Succeed();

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
bool PasswdByName(const std::string& name, uid_t& uid, gid_t& gid);

// The mount table's answer, for kernels whose statx does not report mount
// roots: 1 when `path`, resolved, is the mount point of a line of `mountinfo`
// (the format of /proc/self/mountinfo, names with octal escapes), 0 when it is
// not, -1 when `path` cannot be resolved.
int MountTableHas(const char* path, std::istream& mountinfo);

}  // namespace standin
}  // namespace orvane

#endif  // ORVANE_PLATFORM_STANDIN_INTERNAL_H_
