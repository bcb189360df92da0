// Stand-in for the appliance platform's switch of the effective identity.

#include <cerrno>
#include <new>
#include <string>

#include "ids/ids.h"
#include "orvane/platform/platform.h"
#include "standin_internal.h"

// The platform's signature takes the name by value.
// cppcheck-suppress passedByValue
bool ResetCredentialsByName(std::string name,  // NOLINT(performance-unnecessary-value-param)
                            bool effective_only) try {
  using orvane::platform_ids::Ids;
  if (!effective_only) {
    // Permanent switches are not offered: every switch must be undoable.
    errno = EINVAL;
    return false;
  }
  // Everything that allocates comes first: the switch itself never throws.
  Ids target;
  if (!orvane::standin::PasswdByName(name, target.euid, target.egid)) return false;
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
