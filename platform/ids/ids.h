// The stand-in's ordered switch of the effective identity: one place that
// sets effective user, group and supplementary groups, used by the stand-in's
// ResetCredentialsByName and by the test sandbox. Internal: not installed and
// not part of the platform's seam.
//
// The order, and why:
//  1. Regain root (seteuid(0)) when not root: every other step needs it, and
//     a process with saved user id 0 can always take it back.
//  2. The supplementary groups (setgroups). They go before the group id: it is
//     the one call that needs CAP_SETGID unconditionally (a container's user
//     namespace often denies it), so when it fails nothing that cannot be
//     undone has changed yet. A group id set first could be lost for good:
//     without CAP_SETGID, setegid may only return to the real or saved group.
//  3. The effective group id (setegid).
//  4. The effective user id (seteuid) last, when the target is not root: once
//     it is dropped, no id can be changed any more, and no step runs with the
//     target's user id while root's groups are still in force.
// Real and saved ids are never touched, so every switch can be undone.
//
// ApplyIds stops at the first failing call, so that it never goes on to make
// the target's user id carry groups it was not given. RestoreIds, for putting
// back what was in force after a failed switch, attempts every step even when
// an earlier one failed: the last step is the one that drops root, and it must
// run even when setgroups is refused. Both read the ids back, allocate
// nothing once they have begun to change ids, and never throw.
#ifndef ORVANE_PLATFORM_IDS_IDS_H_
#define ORVANE_PLATFORM_IDS_IDS_H_

#include <sys/types.h>

#include <vector>

namespace orvane {
namespace platform_ids {

// An effective identity: user id, group id and supplementary groups.
struct Ids {
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;
};

// The identity in force. False with errno set when getgroups fails.
bool CurrentIds(Ids& ids);

// The groups of the user `name` whose primary group is `gid` (`gid`
// included), from the user database. False with errno set on failure.
bool GroupsOf(const char* name, gid_t gid, std::vector<gid_t>& groups);

// Switches to `target` in the order above, stopping at the first failing call.
// True only when the ids read back are `target`'s (groups compared as sets);
// otherwise false with errno set (EPERM when the calls succeeded but the ids
// read back differ).
bool ApplyIds(const Ids& target);

// Puts `target` back in the same order, attempting every step whatever
// failed before it. True only when the ids read back are `target`'s; otherwise
// false with errno of the first failing call (EPERM when none failed).
bool RestoreIds(const Ids& target);

}  // namespace platform_ids
}  // namespace orvane

#endif  // ORVANE_PLATFORM_IDS_IDS_H_
