// Scoped switch of the process's effective identity.
//
// An SDKCredentials records the effective user id, group id and user name in
// force when it is constructed, can switch the effective identity to a named
// user (an administrator is switched to "root" instead), and switches back to
// the recorded user when it is destroyed if the effective ids in force differ
// from the recorded ones. Every lookup, switch and restore of every guard
// runs under SDKMutex(), for that operation alone.
//
//   {
//     orvane::sdk::SDKCredentials guard("root");  // switched, or Error thrown
//     ...                                         // runs as root
//     guard.AsUser("alice");                      // now as alice
//   }  // back to the identity of construction, also when an exception leaves
//
// A switch needs a saved set-user-ID of 0: the process started as root (or
// from a set-user-ID-root program) and has since changed only its effective
// ids, as this class does. Each switch and restore changes the effective user
// and group ids alone and regains root through the saved id first; without
// it every switch fails with Error(kCredentialsFailed).
//
// The effective identity belongs to the whole process: while a guard has
// switched, every thread runs under the switched identity. Callers keep the
// switch scopes of different threads from overlapping.
//
// Failures throw Error(kCredentialsFailed) after writing the failure line. A
// failed AsUser never returns with an identity other than the one in force
// before it: it notes the effective user id, group id and supplementary
// groups before the switch, reads them back when the switch fails (the
// platform's own rollback may have failed too), and puts back whatever
// differs before it writes the failure line, so that no thread runs with a
// half-made identity while the line is written (syslog may block); if it
// cannot, the process stops before the error leaves, after one system-log
// line naming the identity it could not return to. A restore in the
// destructor counts only when the recorded ids are in force afterwards (two
// users may share the recorded name); when a restore fails or brings back
// other ids, the recorded ids are set directly, with the recorded group as
// the only supplementary one, and then the failure is logged; if even that
// fails or leaves other ids in force, the process stops the same way rather
// than carry on with rights it meant to drop.
//
// A stop cannot be intercepted: SIGABRT is set to its default action,
// unblocked and raised (a core dump is written where the system keeps them),
// so no SIGABRT handler runs and none can jump back into the caller's code
// with the identity that could not be undone; should the process survive
// that, it ends with _exit(127).
#ifndef ORVANE_SDK_CREDENTIALS_H_
#define ORVANE_SDK_CREDENTIALS_H_

#include <sys/types.h>

#include <string>

#include "orvane/common/error.h"
#include "orvane/common/export.h"
#include "orvane/common/mutex.h"

namespace orvane {
namespace sdk {

class ORVANE_EXPORT SDKCredentials {
 public:
  // Records the identity in force; switches nothing. Throws
  // Error(kCredentialsFailed, "QUENUserGetByUID failed, err=<code>") when the
  // effective user is not in the user database; <code> is the platform's last
  // error, read once for the failure line and the error alike.
  SDKCredentials();
  // Records the identity in force, then AsUser(target_username). Throws as
  // the default constructor and as AsUser; as for AsUser, the identity in
  // force when the error leaves is the recorded one. This constructor
  // delegates to the default one, so once the identity is recorded the object
  // exists, and its destructor runs as the exception leaves.
  explicit SDKCredentials(const std::string& target_username);
  // Returns to the recorded identity when it is no longer in force. Never
  // throws. errno is 0 after its failure line, and as it was found otherwise.
  ~SDKCredentials();

  SDKCredentials(const SDKCredentials&) = delete;
  SDKCredentials& operator=(const SDKCredentials&) = delete;

  // Switches the effective identity to `target_username`, or to "root" when
  // that user belongs to the administrators group. Throws
  // Error(kCredentialsFailed) (no reason) when the switch fails, with the
  // effective user id, group id and supplementary groups of before the call
  // in force (already while its failure line, which reports the switch's
  // errno, is written), or stops the process when they cannot be put back
  // (see above); errno is then 0, as after every failure line. When the
  // groups in force cannot be read (getgroups fails, or they keep changing
  // while they are read: EAGAIN), the switch is not attempted: the same
  // error, after its failure line. Throws std::bad_alloc, with nothing
  // changed, when memory for the name or the groups runs out. May be called
  // any number of times; never changes the recorded identity.
  void AsUser(const std::string& target_username);

 private:
  uid_t euid_;
  gid_t egid_;
  std::string username_;
};

// The process-wide mutex of all guards. Not recursive: a thread that holds it
// must release it before it constructs, switches or destroys a guard.
ORVANE_EXPORT Mutex& SDKMutex();

}  // namespace sdk
}  // namespace orvane

#endif  // ORVANE_SDK_CREDENTIALS_H_
