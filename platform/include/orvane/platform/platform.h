// The appliance platform's functions that the library calls: user database,
// administrators test, identity switch, ACL query and mount-point test.
//
// This is the library's one seam to the platform. On the appliance these come
// from its own libraries; elsewhere our stand-in (platform/standin/, the
// target orvane_platform_standin) provides them with the same contracts. The
// library links whichever the build chose through the target orvane_platform.
#ifndef ORVANE_PLATFORM_PLATFORM_H_
#define ORVANE_PLATFORM_PLATFORM_H_

#include <sys/types.h>

#include <string>

extern "C" {

// A user record of the user database, allocated by QUENUserGetByUID and
// released with QUENUserFree.
struct QUENUserInfo {
  char* name;  // NUL-terminated user name
  uid_t uid;
  gid_t gid;
};

// Looks up the user with id `uid`. On success returns 0 and sets `*record`;
// on failure (no such user, or an error) returns a negative value, leaves
// `*record` as it was and sets the code that TROVCErrGet returns.
int QUENUserGetByUID(uid_t uid, QUENUserInfo** record);

// Releases a record from a successful QUENUserGetByUID. Null is ignored.
void QUENUserFree(QUENUserInfo* record);

// The platform's last error code on the calling thread; 0 when none.
int TROVCErrGet(void);

// 1 when user `name` belongs to the administrators group (as primary or
// supplementary group), 0 when not, negative on error. `flags` must be 0.
int TROVGroupIsAdminGroupMem(const char* name, int flags);

// The permission bits (read 4, write 2, execute 1) that the file system grants
// the effective identity on `path`, POSIX ACLs included, into `*perm`.
// Returns 0, or a negative value when `path` cannot be examined.
int QUENACLPermGet(const char* path, int* perm);

// 1 when `path` is the root of a mount, 0 when not, negative on failure.
int QUENFSDirIsMntPoint(const char* path);

}  // extern "C"

// Switches the effective identity of the process to the user `name`: its
// supplementary groups, effective group and effective user. `effective_only`
// must be true: the real and saved ids stay as they are, so the switch can be
// undone. Returns true only when the switch took effect (the ids are read
// back). On false, errno tells why (the switch's failure) and the identity is
// what it was before the call, as far as the system allowed putting it back:
// it may be neither that nor the target's. Callers read the ids back (the
// library does); the stand-in logs a rollback that failed.
bool ResetCredentialsByName(std::string name, bool effective_only = true);

#endif  // ORVANE_PLATFORM_PLATFORM_H_
