#include "ids/ids.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace orvane {
namespace platform_ids {
namespace {

bool SameIds(const Ids& target) {
  Ids now;
  if (!CurrentIds(now)) return false;
  std::vector<gid_t> want = target.groups;
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  std::sort(now.groups.begin(), now.groups.end());
  now.groups.erase(std::unique(now.groups.begin(), now.groups.end()), now.groups.end());
  return now.euid == target.euid && now.egid == target.egid && now.groups == want;
}

// The steps of the order in ids.h; with `keep_going`, every step runs and the
// first failure's errno is kept.
bool SetIds(const Ids& target, bool keep_going) {
  int first_error = 0;
  const auto step = [&](bool ok) {
    if (!ok && first_error == 0) first_error = errno != 0 ? errno : EPERM;
    return ok || keep_going;
  };
  const bool ran = step(geteuid() == 0 || seteuid(0) == 0) &&
                   step(setgroups(target.groups.size(), target.groups.data()) == 0) &&
                   step(setegid(target.egid) == 0) &&
                   step(target.euid == 0 || seteuid(target.euid) == 0);
  (void)ran;  // the read-back below decides
  if (first_error != 0 && !keep_going) {
    errno = first_error;
    return false;
  }
  if (SameIds(target)) return true;
  errno = first_error != 0 ? first_error : EPERM;
  return false;
}

}  // namespace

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

bool GroupsOf(const char* name, gid_t gid, std::vector<gid_t>& groups) {
  int count = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups.resize(static_cast<size_t>(count));
    int n = count;
    if (getgrouplist(name, gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return true;
    }
    if (n <= count) n = count * 2;  // some versions do not report the size
    count = n;
  }
  errno = ENOMEM;
  return false;
}

bool ApplyIds(const Ids& target) { return SetIds(target, false); }

bool RestoreIds(const Ids& target) { return SetIds(target, true); }

}  // namespace platform_ids
}  // namespace orvane
