#include "orvane/sdk/credentials.h"

#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "orvane/identity/identity.h"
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

// Writes the `count` groups at `groups` into `out` as "g1,g2,...", cut short
// with "..." when `size` bytes (at least 4) do not hold them all. Allocates
// nothing: it runs just before the process stops.
void FormatGroups(const gid_t* groups, std::size_t count, char* out, std::size_t size) {
  static constexpr std::size_t kEllipsis = sizeof("...");
  std::size_t used = 0;
  out[0] = '\0';
  for (std::size_t i = 0; i < count; ++i) {
    const int n = std::snprintf(out + used, size - used, "%s%u", i == 0 ? "" : ",",
                                static_cast<unsigned int>(groups[i]));
    if (n < 0 || used + static_cast<std::size_t>(n) + kEllipsis > size) {
      std::memcpy(out + used, "...", kEllipsis);  // room kept by every step before
      return;
    }
    used += static_cast<std::size_t>(n);
  }
}

// Ends the process with SIGABRT and its core dump, in a way that no code of
// the caller's can resume: a SIGABRT handler that jumps back (siglongjmp)
// would run on with the identity that could not be undone. The signal's
// default action is restored and the signal unblocked first; should the
// process survive it all the same, it exits at once.
[[noreturn]] void Stop() noexcept {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  (void)sigemptyset(&action.sa_mask);
  (void)sigaction(SIGABRT, &action, nullptr);
  sigset_t abort_only;
  (void)sigemptyset(&abort_only);
  (void)sigaddset(&abort_only, SIGABRT);
  (void)pthread_sigmask(SIG_UNBLOCK, &abort_only, nullptr);
  (void)raise(SIGABRT);
  _exit(127);
}

// Sets the identity `euid`, `egid` with the `count` groups at `groups`
// directly, in the order of orvane/identity/identity.h, every step attempted. Unless
// every call succeeded and that identity is in force afterwards, the process
// stops after one line naming it: it must not go on as another user, possibly
// root, or with groups it meant to drop.
void RestoreIdsOrAbort(uid_t euid, gid_t egid, const gid_t* groups, std::size_t count) {
  if (identity::RestoreIds(euid, egid, groups, count)) return;
  char list[256];
  FormatGroups(groups, count, list, sizeof(list));
  syslog(LOG_ERR, "%s: cannot return to uid %u gid %u groups [%s] (now uid %u gid %u), stopping",
         internal::SourceBasename(__FILE__), static_cast<unsigned int>(euid),
         static_cast<unsigned int>(egid), list, static_cast<unsigned int>(geteuid()),
         static_cast<unsigned int>(getegid()));
  Stop();
}

// Writes the failure line of the guard's check `condition` at `line`, which
// has no reason text, as THROW_IF and ORVANE_LOG_IF write theirs: for checks
// whose line is written only once the identity has been put back. errno is 0
// afterwards. Allocates nothing and never throws.
void LogCheck(int saved_errno, int line, const char* condition) noexcept {
  internal::LogFailure(saved_errno, internal::SourceBasename(__FILE__), line, condition, "");
  errno = 0;
}

// After a failed switch: puts back `before`, the identity noted just ahead of
// it, unless it is still in force (the platform's own rollback, which the
// library cannot see on the appliance, may have failed), or stops the process.
// errno is left as it was.
void ReturnToOrAbort(const identity::Ids& before) noexcept {
  const int saved_errno = errno;
  if (!identity::InForce(before)) {
    RestoreIdsOrAbort(before.euid, before.egid, before.groups.data(), before.groups.size());
  }
  errno = saved_errno;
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
  // With no failure line, the end of a guard leaves errno as it found it: when
  // an error passes, errno is what its check left. After a failure line it is
  // 0, as after every failure line.
  const int saved_errno = errno;
  LockMutex lock(SDKMutex());
  if (geteuid() == euid_ && getegid() == egid_) {
    errno = saved_errno;
    return;
  }
  // A restore by name counts only when it brought back the recorded ids: two
  // users may share the name, and the lookup may find the other one.
  bool reset = false;
  try {
    reset = ResetCredentialsByName(username_);
  } catch (...) {
    // Memory ran out for the name's copy: nothing changed, and setting the
    // recorded ids needs none. Not logged.
    RestoreIdsOrAbort(euid_, egid_, &egid_, 1);
    errno = saved_errno;
    return;
  }
  const int reset_errno = errno;
  if (reset && IdsInForce(euid_, egid_)) {
    errno = saved_errno;
    return;
  }
  // The recorded ids are set directly before the failure line is written:
  // writing it may block (a stalled log reader), and every thread of the
  // process would run meanwhile with the ids the restore left. The user's own
  // groups cannot be known any more (the user may have left the user
  // database, or its name now finds another user): the recorded group alone.
  RestoreIdsOrAbort(euid_, egid_, &egid_, 1);
  if (!reset) {
    LogCheck(reset_errno, __LINE__, "!ResetCredentialsByName(username_)");
  } else {
    LogCheck(0, __LINE__, "!IdsInForce(euid_, egid_)");
  }
}

void SDKCredentials::AsUser(const std::string& username) {
  LockMutex lock(SDKMutex());
  std::string target_username = username;
  if (TROVGroupIsAdminGroupMem(username.c_str(), 0) == 1) target_username = "root";
  // The identity to return to, noted (and its memory taken) before anything
  // changes. Without it a failed switch could not be checked, so none is
  // attempted.
  identity::Ids before;
  THROW_IF(!identity::CurrentIds(before), Error(Error::kCredentialsFailed));
  bool switched = false;
  try {
    switched = ResetCredentialsByName(target_username);
  } catch (...) {
    ReturnToOrAbort(before);
    throw;
  }
  if (switched) return;
  // The noted identity is put back before the failure line is written:
  // writing it may block (a stalled log reader), and every thread of the
  // process would run meanwhile with the half-made identity that the
  // platform's failed rollback may have left. The line reports the switch's
  // errno, which ReturnToOrAbort keeps. The error leaves only with the noted
  // identity in force, or not at all.
  ReturnToOrAbort(before);
  const int switch_errno = errno;
  const Error error(Error::kCredentialsFailed);
  LogCheck(switch_errno, __LINE__, "!ResetCredentialsByName(target_username)");
  throw error;  // NOLINT(cert-err09-cpp,cert-err61-cpp): the one logged
}

Mutex& SDKMutex() {
  static Mutex mutex;
  return mutex;
}

}  // namespace sdk
}  // namespace orvane
