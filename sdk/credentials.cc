#include "orvane/sdk/credentials.h"

#include <grp.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "orvane/platform/platform.h"

namespace orvane {
namespace sdk {
namespace {

// Sets the recorded ids directly, after a restore by name failed (the user
// may have left the user database). Regains root first, then sets the group,
// and for a non-root user drops every supplementary group (that user's own
// cannot be known any more) before the user id goes last. Every call is
// checked, and the ids are read back: unless they are the recorded ones, the
// process stops, since it must not go on as another user, possibly root.
void RestoreIdsOrAbort(uid_t euid, gid_t egid) {
  bool done = geteuid() == 0 || seteuid(0) == 0;
  if (done && euid == 0) {
    done = setegid(egid) == 0;
  } else if (done) {
    done = setgroups(1, &egid) == 0 && setegid(egid) == 0 && seteuid(euid) == 0;
  }
  if (done && geteuid() == euid && getegid() == egid) return;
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
  LockMutex lock(SDKMutex());
  if (geteuid() == euid_ && getegid() == egid_) return;
  if (ORVANE_LOG_IF(!ResetCredentialsByName(username_), Error(Error::kCredentialsFailed))) {
    RestoreIdsOrAbort(euid_, egid_);
  }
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
