// Stand-in for the appliance platform's user-database functions: the lookup
// by user id, its release, and the administrators-group test.

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "orvane/identity/identity.h"
#include "orvane/platform/platform.h"
#include "standin_internal.h"

namespace {

// Answers user and group questions from the system's passwd and group databases, behind C entry
// points. The lookup by uid hands out a heap record that the caller later passes to the release
// function, while the administrators test starts from a name and hands out nothing. Both report
// their outcome through the shared Fail and Succeed helpers, and turn running out of memory into
// an error result instead of an exception.
constexpr char kAdministratorsGroup[] = "administrators";

}  // namespace

namespace standin = orvane::standin;

extern "C" {

// On success the caller owns *record and must release it with QUENUserFree; on every failure
// *record keeps its old value.
int QUENUserGetByUID(uid_t uid, QUENUserInfo** record) try {
  if (record == nullptr) return standin::Fail(standin::kErrInvalidArgument);
  std::vector<char> buffer;
  struct passwd pw;
  struct passwd* result = nullptr;
  const int rc = standin::LookUp(
      buffer, [&](char* data, size_t size) { return getpwuid_r(uid, &pw, data, size, &result); });
  if (rc != 0) return standin::Fail(standin::kErrLookupFailed);
  if (result == nullptr) return standin::Fail(standin::kErrNoSuchUser);
  auto* info = static_cast<QUENUserInfo*>(std::calloc(1, sizeof(QUENUserInfo)));
  if (info == nullptr) return standin::Fail(standin::kErrNoMemory);
  // pw_name points into buffer, which is gone after the return, so the record needs its own copy.
  info->name = strdup(pw.pw_name);
  if (info->name == nullptr) {
    std::free(info);
    return standin::Fail(standin::kErrNoMemory);
  }
  info->uid = pw.pw_uid;
  info->gid = pw.pw_gid;
  *record = info;
  standin::Succeed();
  return 0;
} catch (const std::bad_alloc&) {
  return standin::Fail(standin::kErrNoMemory);
}

void QUENUserFree(QUENUserInfo* record) {
  if (record == nullptr) return;
  std::free(record->name);
  std::free(record);
}

int TROVGroupIsAdminGroupMem(const char* name, int flags) try {
  if (name == nullptr || flags != 0) return standin::Fail(standin::kErrInvalidArgument);
  uid_t uid = 0;
  gid_t gid = 0;
  if (!standin::PasswdByName(name, uid, gid)) {
    return standin::Fail(errno == ENOENT ? standin::kErrNoSuchUser : standin::kErrLookupFailed);
  }
  std::vector<char> buffer;
  struct group gr;
  struct group* admins = nullptr;
  const int rc = standin::LookUp(buffer, [&](char* data, size_t size) {
    return getgrnam_r(kAdministratorsGroup, &gr, data, size, &admins);
  });
  if (rc != 0) return standin::Fail(standin::kErrLookupFailed);
  standin::Succeed();
  if (admins == nullptr) return 0;  // no such group: nobody is an administrator
  std::vector<gid_t> groups;
  if (!orvane::identity::GroupsOf(name, gid, groups)) {
    return standin::Fail(standin::kErrNoMemory);
  }
  // Membership is decided by group number, not name: if administrators has gid 101 and groups is
  // {1001, 101}, the second pass returns 1.
  for (gid_t g : groups) {
    if (g == admins->gr_gid) return 1;
  }
  return 0;
} catch (const std::bad_alloc&) {
  return standin::Fail(standin::kErrNoMemory);
}

}  // extern "C"
