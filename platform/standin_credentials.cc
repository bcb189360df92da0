// Stand-in for the appliance platform's switch of the effective identity.

#include <grp.h>
#include <unistd.h>

#include "orvane/platform/platform.h"
#include "standin_internal.h"

namespace {

struct Ids {
  uid_t euid;
  gid_t egid;
  std::vector<gid_t> groups;
};

bool CurrentIds(Ids& ids) {
  ids.euid = geteuid();
  ids.egid = getegid();
  const int n = getgroups(0, nullptr);
  if (n < 0) return false;
  ids.groups.resize(static_cast<size_t>(n));
  const int got = getgroups(n, ids.groups.data());
  if (got < 0) return false;
  ids.groups.resize(static_cast<size_t>(got));
  return true;
}

// Sets the effective identity to `target`. Nothing can be changed without
// root, so root is regained first; then, for root, the group and the
// supplementary groups; for another user the supplementary groups, the group,
// and the user id last, so that no step runs with that user's id while root's
// groups are still in force. Every call is checked.
bool ApplyIds(const Ids& target) {
  if (geteuid() != 0 && seteuid(0) != 0) return false;
  if (target.euid == 0) {
    if (setegid(target.egid) != 0) return false;
    if (setgroups(target.groups.size(), target.groups.data()) != 0) return false;
  } else {
    if (setgroups(target.groups.size(), target.groups.data()) != 0) return false;
    if (setegid(target.egid) != 0) return false;
    if (seteuid(target.euid) != 0) return false;
  }
  if (geteuid() != target.euid || getegid() != target.egid) {
    errno = EPERM;
    return false;
  }
  return true;
}

}  // namespace

// The platform's signature takes the name by value.
// cppcheck-suppress passedByValue
bool ResetCredentialsByName(std::string name,  // NOLINT(performance-unnecessary-value-param)
                            bool effective_only) {
  if (!effective_only) {
    // Permanent switches are not offered: every switch must be undoable.
    errno = EINVAL;
    return false;
  }
  Ids target;
  if (!orvane::standin::PasswdByName(name, target.euid, target.egid)) return false;
  if (!orvane::standin::GroupsOf(name, target.egid, target.groups)) return false;
  Ids before;
  if (!CurrentIds(before)) return false;
  if (ApplyIds(target)) return true;
  // Put back what was in force, so that a failed switch leaves no half-made
  // identity behind; report the first failure.
  const int saved = errno;
  ApplyIds(before);
  errno = saved;
  return false;
}
