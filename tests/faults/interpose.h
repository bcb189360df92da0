// Fault injection for the tests in this folder: the test binary defines the
// libc calls that the library makes on the paths of Load, Save and the
// identity switch (interpose.cc), counts those made by the armed thread, and
// fails the chosen ones with an errno that the kernel can return for that
// call; likewise its replaced operator new (and malloc, where no sanitizer
// owns the allocator) fails the N-th allocation.
#ifndef ORVANE_TESTS_FAULTS_INTERPOSE_H_
#define ORVANE_TESTS_FAULTS_INTERPOSE_H_

#include <cerrno>
#include <string>
#include <vector>

namespace orvane {
namespace faults {

// The interposed calls: X(enumerator, name, errnos...). The errnos are those
// the kernel or libc can return for the call on these paths (EINTR only where
// the call can be interrupted); the library's reaction to each is tested.
// The enumeration, the names and the errno tables are generated from this
// one list; interpose.cc wraps each call's libc symbols by enumerator, and
// faults_test fails when a listed call is never reached.
#define ORVANE_FAULT_CALLS(X)                                                                    \
  X(kStat, "stat", EIO, EACCES, ENOMEM, EOVERFLOW)                                               \
  X(kOpen, "open", EIO, ENOSPC, EROFS, EDQUOT, EMFILE, ENFILE, EACCES, ENOMEM, EEXIST, EINTR)    \
  X(kFstat, "fstat", EIO, ENOMEM, EOVERFLOW)                                                     \
  X(kRead, "read", EIO, EINTR) /* and __read_chk */                                              \
  X(kWrite, "write", EIO, ENOSPC, EDQUOT, EFBIG, EINTR)                                          \
  X(kFchmod, "fchmod", EIO, EPERM, EROFS)                                                        \
  X(kFsync, "fsync", EIO, ENOSPC, EDQUOT, EROFS, EINTR) /* of a file; and fdatasync */           \
  X(kFsyncFolder, "fsync folder", EIO, ENOSPC, EROFS, EINTR)                                     \
  X(kClose, "close", EIO, ENOSPC, EDQUOT, EINTR) /* released all the same, as Linux */           \
  X(kRename, "rename", EIO, ENOSPC, EDQUOT, EROFS, EACCES, EBUSY) /* and renameat */             \
  X(kLinkat, "linkat", EIO, ENOSPC, EDQUOT, EROFS, EEXIST, ENOENT, EPERM, EACCES, EMLINK, EINTR) \
  X(kGetrandom, "getrandom", EAGAIN, ENOSYS, EINTR)                                              \
  X(kUnlink, "unlink", EIO, EROFS, EBUSY, EACCES)                   /* and unlinkat */           \
  X(kFlock, "flock", ENOLCK, EOPNOTSUPP, EBADF, EWOULDBLOCK, EINTR) /* folder lock */            \
  X(kSeteuid, "seteuid", EPERM, EINVAL, EAGAIN)                                                  \
  X(kSetegid, "setegid", EPERM, EINVAL)                                                          \
  X(kSetgroups, "setgroups", EPERM, EINVAL, ENOMEM)                                              \
  X(kGetgroups, "getgroups", EINVAL, EFAULT)                                                     \
  X(kGetgrouplist, "getgrouplist", ENOMEM, EIO) /* -1: "too small" */                            \
  X(kGetpwnam, "getpwnam_r", EIO, EMFILE, ENFILE, ENOMEM, ERANGE, EINTR)                         \
  X(kGetpwuid, "getpwuid_r", EIO, EMFILE, ENFILE, ENOMEM, ERANGE, EINTR)

enum class LibcCall {
#define ORVANE_FAULT_ENUMERATOR(call, name, ...) call,
  ORVANE_FAULT_CALLS(ORVANE_FAULT_ENUMERATOR)
#undef ORVANE_FAULT_ENUMERATOR
      kCount
};
constexpr int kCallCount = static_cast<int>(LibcCall::kCount);

const char* CallName(LibcCall call);

// The errnos of `call`, from the list above.
struct Errnos {
  const int* begin;
  int size;
};
Errnos CallErrnos(LibcCall call);
// Whether `error` of `call` fails every attempt: an interrupted call is
// retried, so EINTR only ever fails once; a folder lock that stays held
// (EWOULDBLOCK) is waited for until the replace gives up, minutes later, which
// file_io_test shows with a short wait.
inline bool CanPersist(LibcCall call, int error) {
  return error != EINTR && !(call == LibcCall::kFlock && error == EWOULDBLOCK);
}

// What to fail while armed. Counting starts at 1 with the first interposed
// call of the armed thread.
struct Plan {
  int first = 0;            // the call to fail; 0: none
  int second = 0;           // a second call to fail as well (after `first`); 0: none
  int errno_pick = 0;       // each failed call takes this index of its errno table,
                            // modulo the table's size
  bool persistent = false;  // every later call of the first failed call's kind
                            // fails too, with the same errno
};
void ArmCalls(const Plan& plan);
struct CallReport {
  int calls = 0;     // counted since ArmCalls
  int injected = 0;  // calls failed
  LibcCall first_failed = LibcCall::kCount;
  int first_errno = 0;
  int first_ordinal = 0;  // the first failed call is the n-th of its kind (from 1)
  LibcCall second_failed = LibcCall::kCount;
  int second_errno = 0;
  int calls_of[kCallCount] = {};  // counted calls of each kind
  // False when the errno pick ran past the table of a failed call: the run
  // repeats one with a smaller pick.
  bool distinct = true;
};
CallReport DisarmCalls();

// The kinds of the calls counted since ArmCalls, in order, up to `max`;
// returns how many were counted.
int CallTrace(LibcCall* kinds, int max);

// Starts counting the allocations of the calling thread; the `fail_at`-th
// fails (operator new throws std::bad_alloc, malloc returns null).
void ArmAllocations(int fail_at);
struct AllocationReport {
  int allocations = 0;
  bool injected = false;
  int live = 0;  // blocks allocated while armed and not freed; -1: too many to tell
};
AllocationReport DisarmAllocations();
// True when malloc and its kin are replaced too (not under a sanitizer,
// which owns the allocator); otherwise only operator new is.
bool MallocReplaced();

// While `refuse`, open with O_TMPFILE fails with `error`: EOPNOTSUPP, as on a
// file system without it, or any other errno the kernel gives there.
void SetRefuseTmpfile(bool refuse, int error = EOPNOTSUPP);

// An injected EEXIST of an exclusive create or of linkat is a real clash: the
// file is created at that name. Returns the names (in the call's folder) of
// the files so created on the calling thread since the last call, for the
// test to remove.
std::vector<std::string> TakePlantedClashes();

// For the calling thread: the next `reads` reads of the groups that follow a
// count (getgroups with size 0) see one group more than the count, as when
// another thread's setgroups lands between the two calls: asked for no
// groups, getgroups returns the larger count and stores nothing; given room
// for fewer, it fails with EINVAL. Negative: every such read. The groups in
// force do not change.
void SetGroupsChangeWhileRead(int reads);

// For the calling thread: `hook` sees the text of every system-log line
// before it is written (%m expanded), with the identity it is written with in
// force; nullptr: none. The hook's own calls and allocations are neither
// counted nor failed, and errno is kept for the line.
using LineHook = void (*)(const char* line);
void SetLineHook(LineHook hook);

// For the calling thread, while `on`: a monotonic clock of its own, from 0.
// clock_gettime(CLOCK_MONOTONIC) reads it, and nanosleep moves it on by the
// pause asked for and returns at once, so that a wait of minutes takes none.
void SetFakeClock(bool on);

// While one lives, the calling thread's calls and allocations are neither
// counted nor failed: for checks that caller code makes in an armed run.
class Unobserved {
 public:
  Unobserved();
  ~Unobserved();
  Unobserved(const Unobserved&) = delete;
  Unobserved& operator=(const Unobserved&) = delete;
};

}  // namespace faults
}  // namespace orvane

#endif  // ORVANE_TESTS_FAULTS_INTERPOSE_H_
