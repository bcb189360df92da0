#include "orvane/identity/identity.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

namespace orvane {
namespace identity {
namespace {

// How often CurrentIds reads the groups before it gives up on groups that
// keep changing while they are read.
constexpr int kReadAttempts = 4;

bool Contains(const gid_t* begin, const gid_t* end, gid_t gid) {
  return std::find(begin, end, gid) != end;
}

// Room to read the groups in force back: one more than `expected`, so that an
// extra group shows. On the stack for a few groups, else from the heap without
// throwing; data() is null when that memory is not there.
class ReadBackRoom {
 public:
  explicit ReadBackRoom(std::size_t expected) : size_(expected + 1) {
    if (size_ > kOnStack) {
      heap_.reset(new (std::nothrow) gid_t[size_]);
      data_ = heap_.get();
    }
  }
  ReadBackRoom(const ReadBackRoom&) = delete;
  ReadBackRoom& operator=(const ReadBackRoom&) = delete;

  gid_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kOnStack = 32;
  gid_t stack_[kOnStack] = {};
  std::unique_ptr<gid_t[]> heap_;
  gid_t* data_ = stack_;
  std::size_t size_;
};

// 0 when the ids in force are `euid`, `egid` and the `count` groups at
// `groups`, compared as sets, without allocating; otherwise the errno that
// says why not: ENOMEM without room to read back, the read's own errno, or
// EPERM for ids other than those asked for.
int Mismatch(uid_t euid, gid_t egid, const gid_t* groups, std::size_t count,
             const ReadBackRoom& room) {
  if (room.data() == nullptr) return ENOMEM;
  if (geteuid() != euid || getegid() != egid) return EPERM;
  const int n = getgroups(static_cast<int>(room.size()), room.data());
  if (n < 0) return errno != 0 ? errno : EPERM;
  const gid_t* begin = room.data();
  const gid_t* end = begin + n;
  for (const gid_t* g = begin; g != end; ++g) {
    if (!Contains(groups, groups + count, *g)) return EPERM;
  }
  for (const gid_t* g = groups; g != groups + count; ++g) {
    if (!Contains(begin, end, *g)) return EPERM;
  }
  return 0;
}

// The errno of a step that just failed; EPERM for a call that set none.
int StepError() { return errno != 0 ? errno : EPERM; }

}  // namespace

bool CurrentIds(Ids& ids) {
  ids.euid = geteuid();
  ids.egid = getegid();
  // The groups are counted, then read. When they change in between (another
  // thread's setgroups), the read tells: asked for none, it gives the new
  // count and stores nothing; given less room than the new count, it fails
  // with EINVAL. Either way they are read again.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const int n = getgroups(0, nullptr);
    if (n < 0) return false;
    ids.groups.resize(static_cast<std::size_t>(n));
    const int got = getgroups(n, ids.groups.data());
    if (got >= 0 && got <= n) {
      ids.groups.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (got < 0 && errno != EINVAL) return false;
  }
  ids.groups.clear();
  errno = EAGAIN;
  return false;
}

bool GroupsOf(const char* name, gid_t gid, std::vector<gid_t>& groups) {
  int count = 32;
  for (int attempt = 0; attempt < 8; ++attempt) {
    groups.resize(static_cast<std::size_t>(count));
    int n = count;
    if (getgrouplist(name, gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<std::size_t>(n));
      return true;
    }
    if (n <= count) n = count * 2;  // some versions do not report the size
    count = n;
  }
  errno = ENOMEM;
  return false;
}

bool InForce(const Ids& ids) noexcept {
  const ReadBackRoom room(ids.groups.size());
  return Mismatch(ids.euid, ids.egid, ids.groups.data(), ids.groups.size(), room) == 0;
}

// Memory is taken only before the first step, and nothing throws: a switch
// must not be left half-made by an exception.
bool ApplyIds(const Ids& target) noexcept {
  const std::size_t count = target.groups.size();
  const gid_t* groups = target.groups.data();
  const ReadBackRoom room(count);
  if (room.data() == nullptr) {
    errno = ENOMEM;  // nothing changed
    return false;
  }
  // The order of the header, stopping at the first failure.
  if (!(geteuid() == 0 || seteuid(0) == 0) || setgroups(count, groups) != 0 ||
      setegid(target.egid) != 0 || !(target.euid == 0 || seteuid(target.euid) == 0)) {
    errno = StepError();
    return false;
  }
  const int mismatch = Mismatch(target.euid, target.egid, groups, count, room);
  if (mismatch == 0) return true;
  errno = mismatch;
  return false;
}

bool RestoreIds(uid_t euid, gid_t egid, const gid_t* groups, std::size_t count) noexcept {
  // Attempted even without room to read back; it then fails.
  const ReadBackRoom room(count);
  // The order of the header, every step whatever failed before it; the first
  // failure's errno is kept.
  int first_error = 0;
  const auto note = [&first_error](bool ok) {
    if (!ok && first_error == 0) first_error = StepError();
  };
  note(geteuid() == 0 || seteuid(0) == 0);
  note(setgroups(count, groups) == 0);
  note(setegid(egid) == 0);
  note(euid == 0 || seteuid(euid) == 0);
  const int mismatch = Mismatch(euid, egid, groups, count, room);
  if (mismatch == 0) return true;
  errno = first_error != 0 ? first_error : mismatch;
  return false;
}

}  // namespace identity
}  // namespace orvane
