#include "orvane/sdk/credentials.h"

#include <grp.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "orvane/platform/platform.h"

namespace orvane {
namespace sdk {
namespace {

// True when the effective ids in force are `euid` and `egid`. Clears errno:
// after a restore that reported success, a stale value is no reason to log.
bool IdsInForce(uid_t euid, gid_t egid) {
  errno = 0;
  return geteuid() == euid && getegid() == egid;
}

// Sets the recorded ids directly, after a restore by name failed (the user
// may have left the user database, or its name now finds another user). The
// order is the platform stand-in's (platform/ids/ids.h): regain root, then
// the supplementary groups, reduced to the recorded group alone (the user's
// own cannot be known any more), the group, and for a non-root user the user
// id last. Every step runs even when one before it failed, so that root is
// dropped even when setgroups is refused. Every call is checked and the ids
// are read back: unless all succeeded and the recorded ids are in force, the
// process stops, since it must not go on as another user, possibly root, or
// with groups it meant to drop.
void RestoreIdsOrAbort(uid_t euid, gid_t egid) {
  bool done = geteuid() == 0 || seteuid(0) == 0;
  done = (setgroups(1, &egid) == 0) && done;
  done = (setegid(egid) == 0) && done;
  if (euid != 0) done = (seteuid(euid) == 0) && done;
  if (done && IdsInForce(euid, egid)) return;
  syslog(LOG_ERR, "%s: cannot return to uid %u gid %u (now %u, %u), stopping",
         internal::SourceBasename(__FILE__), static_cast<unsigned int>(euid),
         static_cast<unsigned int>(egid), static_cast<unsigned int>(geteuid()),
         static_cast<unsigned int>(getegid()));
  std::abort();
}

}  // namespace

SDKCredentials::SDKCredentials() : euid_(geteuid()), egid_(getegid()) {
  QUENUserInfo* user_info = nullptr;
  LockMutex lock(SDKMutex());
  THROW_IF(0 > QUENUserGetByUID(euid_, &user_info) || !user_info,
           Error(Error::kCredentialsFailed,
                 "QUENUserGetByUID failed, err=" + std::to_string(TROVCErrGet())));
  const std::unique_ptr<QUENUserInfo, void (*)(QUENUserInfo*)> record(user_info, &QUENUserFree);
  username_ = record->name;
}

SDKCredentials::SDKCredentials(const std::string& target_username) : SDKCredentials() {
  AsUser(target_username);
}

SDKCredentials::~SDKCredentials() {
  // The end of a guard leaves errno as it found it: when an error passes,
  // errno is what its check left.
  const int saved_errno = errno;
  LockMutex lock(SDKMutex());
  if (geteuid() == euid_ && getegid() == egid_) {
    errno = saved_errno;
    return;
  }
  // A restore by name counts only when it brought back the recorded ids: two
  // users may share the name, and the lookup may find the other one.
  bool restored = false;
  try {
    restored =
        !ORVANE_LOG_IF(!ResetCredentialsByName(username_), Error(Error::kCredentialsFailed)) &&
        !ORVANE_LOG_IF(!IdsInForce(euid_, egid_), Error(Error::kCredentialsFailed));
  } catch (...) {
    // Memory ran out for the name's copy or the failure line; setting the
    // recorded ids needs none.
  }
  if (!restored) RestoreIdsOrAbort(euid_, egid_);
  errno = saved_errno;
}

void SDKCredentials::AsUser(const std::string& username) {
  LockMutex lock(SDKMutex());
  std::string target_username = username;
  if (TROVGroupIsAdminGroupMem(username.c_str(), 0) == 1) target_username = "root";
  THROW_IF(!ResetCredentialsByName(target_username), Error(Error::kCredentialsFailed));
}

Mutex& SDKMutex() {
  static Mutex mutex;
  return mutex;
}

}  // namespace sdk
}  // namespace orvane
