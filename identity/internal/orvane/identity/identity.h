// The ordered switch of the effective identity: the one place that sets
// effective user, group and supplementary groups. The platform stand-in's
// ResetCredentialsByName switches with it, the library's identity guard puts
// back an identity with it when the platform could not (on the appliance too,
// where no stand-in is linked), and the test sandbox sets its users with it.
// Internal: not installed, and below the platform's seam.
//
// Who decides what: this layer decides the order of the steps, and only that.
// Undoing a switch that failed is its caller's (the platform's own rollback,
// then the identity guard's check); stopping the process when an identity
// cannot be put back is the identity guard's alone (sdk/credentials.cc).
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
// run even when setgroups is refused. Both read the ids back. ApplyIds,
// RestoreIds and InForce never throw, and take whatever memory they need
// (room to read the groups back; none for up to 31 groups) before the first
// id changes: none once they have begun.
#ifndef ORVANE_IDENTITY_IDENTITY_H_
#define ORVANE_IDENTITY_IDENTITY_H_

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace orvane {
namespace identity {

// An effective identity: user id, group id and supplementary groups.
struct Ids {
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;
};

// The identity in force. The groups are read again when they change while
// they are read (another thread's setgroups), a few times at most: false with
// errno EAGAIN when they kept changing, false with errno set when getgroups
// fails otherwise. Throws std::bad_alloc when the groups do not fit in
// memory.
bool CurrentIds(Ids& ids);

// The groups of the user `name` whose primary group is `gid` (`gid`
// included), from the user database. False with errno set on failure.
bool GroupsOf(const char* name, gid_t gid, std::vector<gid_t>& groups);

// True when the identity in force is `ids` (groups compared as sets). False
// also when the groups cannot be read back (no memory for them). Sets errno
// only when getgroups fails.
bool InForce(const Ids& ids) noexcept;

// Switches to `target` in the order above, stopping at the first failing call.
// True only when the ids read back are `target`'s (groups compared as sets);
// otherwise false with errno set (EPERM when the calls succeeded but the ids
// read back differ, ENOMEM when nothing changed for want of memory).
bool ApplyIds(const Ids& target) noexcept;

// Puts back the identity `euid`, `egid` with the `count` supplementary groups
// at `groups`, in the same order, attempting every step whatever failed before
// it. True only when the ids read back are those; otherwise false with errno
// of the first failing call (EPERM when none failed, ENOMEM when the groups
// could not be read back for want of memory).
bool RestoreIds(uid_t euid, gid_t egid, const gid_t* groups, std::size_t count) noexcept;
inline bool RestoreIds(const Ids& target) noexcept {
  return RestoreIds(target.euid, target.egid, target.groups.data(), target.groups.size());
}

}  // namespace identity
}  // namespace orvane

#endif  // ORVANE_IDENTITY_IDENTITY_H_
