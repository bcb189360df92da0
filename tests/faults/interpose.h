// Fault injection for the tests in this folder: the test binary defines the
// libc calls that the library makes on the paths of Load, Save and the
// identity switch (interpose.cc), counts those made by the armed thread, and
// fails the N-th with a chosen errno; likewise its replaced operator new (and
// malloc, where no sanitizer owns the allocator) fails the N-th allocation.
#ifndef ORVANE_TESTS_FAULTS_INTERPOSE_H_
#define ORVANE_TESTS_FAULTS_INTERPOSE_H_

namespace orvane {
namespace faults {

// The interposed calls.
enum class Call {
  kStat,  // lstat, stat, fstatat and their 64-bit forms
  kOpen,  // open, openat and their 64-bit forms
  kFstat,
  kRead,
  kWrite,
  kFchmod,
  kFsync,
  kClose,   // the descriptor is closed all the same, as Linux does
  kRename,  // rename, renameat
  kLinkat,
  kGetrandom,
  kUnlink,  // unlink, unlinkat
  kSeteuid,
  kSetegid,
  kSetgroups,
  kGetgrouplist,
  kGetpwnam,  // getpwnam_r
  kGetpwuid,  // getpwuid_r
  kFlock,
  kCount
};
const char* CallName(Call call);

// Starts counting the interposed calls of the calling thread; the
// `fail_at`-th (1-based; 0: none) fails with `error` instead of running.
void ArmCalls(int fail_at, int error);
struct CallReport {
  int calls = 0;          // counted since ArmCalls
  bool injected = false;  // the failure was injected
  Call failed = Call::kCount;
};
CallReport DisarmCalls();

// Starts counting the allocations of the calling thread; the `fail_at`-th
// fails (operator new throws std::bad_alloc, malloc returns null).
void ArmAllocations(int fail_at);
struct AllocationReport {
  int allocations = 0;
  bool injected = false;
};
AllocationReport DisarmAllocations();
// True when malloc and its kin are replaced too (not under a sanitizer,
// which owns the allocator); otherwise only operator new is.
bool MallocReplaced();

// Every fsync of any thread sleeps this long first (0: none).
void SetFsyncDelay(unsigned int microseconds);
// open with O_TMPFILE fails with EOPNOTSUPP, as on a file system without it.
void SetRefuseTmpfile(bool refuse);

}  // namespace faults
}  // namespace orvane

#endif  // ORVANE_TESTS_FAULTS_INTERPOSE_H_
