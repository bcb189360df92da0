#include "ids/ids.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace orvane {
namespace platform_ids {
namespace {

bool Contains(const gid_t* begin, const gid_t* end, gid_t gid) {
  return std::find(begin, end, gid) != end;
}

// The steps of the order in ids.h; with `keep_going`, every step runs and the
// first failure's errno is kept. Allocates only before the first step, and
// never throws: a switch must not be left half-made by an exception.
bool SetIds(const Ids& target, bool keep_going) {
  // Room to read the groups back, one more than expected to see any extra.
  std::vector<gid_t> now;
  bool can_read_back = true;
  try {
    now.resize(target.groups.size() + 1);
  } catch (const std::bad_alloc&) {
    if (!keep_going) {
      errno = ENOMEM;  // nothing changed
      return false;
    }
    can_read_back = false;  // a restore must still be attempted
  }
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
  bool same = can_read_back && geteuid() == target.euid && getegid() == target.egid;
  if (same) {
    const int n = getgroups(static_cast<int>(now.size()), now.data());
    const gid_t* begin = now.data();
    const gid_t* end = begin + (n < 0 ? 0 : n);
    same = n >= 0;
    // Equal as sets, without allocating.
    for (const gid_t* g = begin; same && g != end; ++g) {
      same = Contains(target.groups.data(), target.groups.data() + target.groups.size(), *g);
    }
    for (gid_t g : target.groups) same = same && Contains(begin, end, g);
  }
  if (same) return true;
  errno = first_error != 0 ? first_error : (can_read_back ? EPERM : ENOMEM);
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
