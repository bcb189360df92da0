// Stand-in for the appliance platform's switch of the effective identity.

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "orvane/identity/identity.h"
#include "orvane/platform/platform.h"
#include "standin_internal.h"

// The platform's signature takes the name by value.
// cppcheck-suppress passedByValue
bool ResetCredentialsByName(std::string name,  // NOLINT(performance-unnecessary-value-param)
                            bool effective_only) try {
  using orvane::identity::Ids;
  if (!effective_only) {
    // Permanent switches are not offered: every switch must be undoable.
    errno = EINVAL;
    return false;
  }
  // Everything that allocates comes first: the switch itself never throws.
  Ids target;
  if (!orvane::standin::PasswdByName(name, target.euid, target.egid)) return false;
  if (!orvane::identity::GroupsOf(name.c_str(), target.egid, target.groups)) return false;
  Ids before;
  if (!orvane::identity::CurrentIds(before)) return false;
  if (orvane::identity::ApplyIds(target)) return true;
  // Put back what was in force, every step attempted (see identity.h), so that a
  // failed switch leaves no half-made identity behind; report the first
  // failure of the switch itself.
  const int saved = errno;
  if (!orvane::identity::RestoreIds(before)) {
    // The identity is now neither the caller's nor the target's, and a false
    // result cannot say so. The process is not stopped here: the caller reads
    // the ids back and puts them back or stops (the library does, since the
    // appliance's platform may leave the same state); this line records that
    // the platform's own rollback failed.
    syslog(LOG_ERR,
           "ResetCredentialsByName: cannot put back uid %u gid %u after a failed switch to %s "
           "(now uid %u gid %u)",
           static_cast<unsigned int>(before.euid), static_cast<unsigned int>(before.egid),
           name.c_str(), static_cast<unsigned int>(geteuid()),
           static_cast<unsigned int>(getegid()));
  }
  errno = saved;
  return false;
} catch (const std::bad_alloc&) {
  errno = ENOMEM;  // before anything changed
  return false;
}
