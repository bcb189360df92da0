// The interposed libc calls and allocation functions of the fault tests.
// Compiled without _FILE_OFFSET_BITS=64, so that each name defined here is
// the symbol of that name, whichever form (plain or 64-bit) the library uses.
// Whatever the build passes (a cross toolchain may set it for every file).
#undef _FILE_OFFSET_BITS

#include "interpose.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "recorder.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ORVANE_FAULTS_SANITIZED 1
#else
#define ORVANE_FAULTS_SANITIZED 0
#endif

namespace orvane {
namespace faults {
namespace {

// Per thread, so that the sandbox's log reader and other threads are neither
// counted nor failed. Plain values only: these are read from malloc.
thread_local bool calls_armed = false;
thread_local Plan call_plan;
thread_local CallReport call_report;
thread_local int kind_calls[kCallCount];  // calls of each kind since ArmCalls
thread_local LibcCall persistent_call = LibcCall::kCount;
thread_local int persistent_errno = 0;
constexpr int kTraceMax = 8192;
thread_local LibcCall call_trace[kTraceMax];

// A persistent failure that is retried this often is an endless loop.
constexpr int kMaxInjected = 100000;

thread_local bool allocations_armed = false;
thread_local int allocation_count = 0;
thread_local int allocation_fail_at = 0;
thread_local bool allocation_injected = false;
// The blocks the armed thread allocated and has not freed yet, so that a leak
// shows at DisarmAllocations. Plain values only: these are kept from malloc.
constexpr int kLiveMax = 4096;
thread_local void* live_blocks[kLiveMax];
thread_local int live_count = 0;
thread_local bool live_overflow = false;  // more at once than kLiveMax: not told

std::atomic<int> refuse_tmpfile_errno{0};  // 0: O_TMPFILE runs

// Nesting depth of Unobserved scopes on this thread.
thread_local int unobserved = 0;

// SetGroupsChangeWhileRead: reads left to change (negative: all), and
// whether the thread's last getgroups was a count.
thread_local int groups_changes = 0;
thread_local bool after_count = false;

thread_local LineHook line_hook = nullptr;

// SetFakeClock: whether the thread's monotonic clock is its own, and its time.
thread_local bool fake_clock = false;
thread_local long long fake_clock_ns = 0;  // NOLINT(google-runtime-int): timespec's parts

// The names of the files that injected EEXIST failures created (PlantClash).
constexpr int kPlantedMax = 128;
constexpr std::size_t kNameMax = 256;
thread_local char planted[kPlantedMax][kNameMax];
thread_local int planted_count = 0;

#define ORVANE_FAULT_ERRNOS(call, name, ...) constexpr int call##Errnos[] = {__VA_ARGS__};
ORVANE_FAULT_CALLS(ORVANE_FAULT_ERRNOS)
#undef ORVANE_FAULT_ERRNOS

// The errno that the `call_report.calls`-th call, of kind `call`, fails with;
// 0: it runs.
int PlannedError(LibcCall call) {
  const int n = call_report.calls;
  if (n != call_plan.first && n != call_plan.second) return 0;
  const Errnos table = CallErrnos(call);
  int pick = call_plan.errno_pick;
  if (pick >= table.size) {
    call_report.distinct = false;
    pick %= table.size;
  }
  const int error = table.begin[pick];
  if (n == call_plan.first) {
    call_report.first_failed = call;
    call_report.first_errno = error;
    call_report.first_ordinal = kind_calls[static_cast<int>(call)];
    if (call_plan.persistent && CanPersist(call, error)) {
      persistent_call = call;
      persistent_errno = error;
    }
  } else {
    call_report.second_failed = call;
    call_report.second_errno = error;
  }
  return error;
}

// True when this call is to fail; errno is then set.
bool Inject(LibcCall call) {
  if (!calls_armed || unobserved > 0) return false;
  if (call_report.calls < kTraceMax) call_trace[call_report.calls] = call;
  ++call_report.calls;
  ++kind_calls[static_cast<int>(call)];
  const int error = call == persistent_call ? persistent_errno : PlannedError(call);
  if (error == 0) return false;
  if (++call_report.injected > kMaxInjected) {
    calls_armed = false;  // the message below goes through write()
    static const char kMessage[] = "faults: endless retry under a persistent failure\n";
    (void)!::write(2, kMessage, sizeof(kMessage) - 1);
    std::abort();
  }
  errno = error;
  return true;
}

void NoteAllocated(void* p) {
  if (!allocations_armed || unobserved > 0 || p == nullptr) return;
  if (live_count == kLiveMax) {
    live_overflow = true;
    return;
  }
  live_blocks[live_count++] = p;
}

void NoteFreed(void* p) {
  if (p == nullptr) return;
  for (int i = live_count - 1; i >= 0; --i) {
    if (live_blocks[i] == p) {
      live_blocks[i] = live_blocks[--live_count];
      return;
    }
  }
}

bool FailAllocation() {
  if (!allocations_armed || unobserved > 0) return false;
  if (++allocation_count != allocation_fail_at) return false;
  allocation_injected = true;
  return true;
}

// The next definition of `name` after this program's: libc's (or a
// sanitizer's interceptor).
template <typename F>
F Next(const char* name) {
  void* f = dlsym(RTLD_NEXT, name);
  return reinterpret_cast<F>(f);
}

}  // namespace

const char* CallName(LibcCall call) {
  static const char* const kNames[] = {
#define ORVANE_FAULT_NAME(call, name, ...) name,
      ORVANE_FAULT_CALLS(ORVANE_FAULT_NAME)
#undef ORVANE_FAULT_NAME
  };
  const int i = static_cast<int>(call);
  return i >= 0 && i < kCallCount ? kNames[i] : "none";
}

Errnos CallErrnos(LibcCall call) {
  switch (call) {
#define ORVANE_FAULT_TABLE(call, name, ...) \
  case LibcCall::call:                      \
    return {call##Errnos, static_cast<int>(std::size(call##Errnos))};
    ORVANE_FAULT_CALLS(ORVANE_FAULT_TABLE)
#undef ORVANE_FAULT_TABLE
    case LibcCall::kCount:
      break;
  }
  return {nullptr, 0};
}

void ArmCalls(const Plan& plan) {
  call_plan = plan;
  call_report = CallReport();
  for (int& count : kind_calls) count = 0;
  persistent_call = LibcCall::kCount;
  persistent_errno = 0;
  calls_armed = true;
}

CallReport DisarmCalls() {
  calls_armed = false;
  persistent_call = LibcCall::kCount;
  std::copy(std::begin(kind_calls), std::end(kind_calls), std::begin(call_report.calls_of));
  return call_report;
}

int CallTrace(LibcCall* kinds, int max) {
  const int n = call_report.calls < kTraceMax ? call_report.calls : kTraceMax;
  for (int i = 0; i < n && i < max; ++i) kinds[i] = call_trace[i];
  return call_report.calls;
}

void ArmAllocations(int fail_at) {
  allocation_count = 0;
  allocation_fail_at = fail_at;
  allocation_injected = false;
  live_count = 0;
  live_overflow = false;
  allocations_armed = true;
}

AllocationReport DisarmAllocations() {
  allocations_armed = false;
  AllocationReport report;
  report.allocations = allocation_count;
  report.injected = allocation_injected;
  report.live = live_overflow ? -1 : live_count;
  return report;
}

bool MallocReplaced() { return !ORVANE_FAULTS_SANITIZED; }

void SetRefuseTmpfile(bool refuse, int error) { refuse_tmpfile_errno = refuse ? error : 0; }

void SetGroupsChangeWhileRead(int reads) {
  groups_changes = reads;
  after_count = false;
}

void SetLineHook(LineHook hook) { line_hook = hook; }

void SetFakeClock(bool on) {
  fake_clock = on;
  fake_clock_ns = 0;
}

std::vector<std::string> TakePlantedClashes() {
  const Unobserved unobserved_here;
  std::vector<std::string> names(planted, planted + planted_count);
  planted_count = 0;
  return names;
}

Unobserved::Unobserved() { ++unobserved; }
Unobserved::~Unobserved() { --unobserved; }

namespace {

// getgroups as SetGroupsChangeWhileRead has it; `next` is libc's.
int GetGroups(int size, gid_t* list, int (*next)(int, gid_t*)) {
  if (unobserved > 0) return next(size, list);
  if (Inject(LibcCall::kGetgroups)) return -1;
  const bool read_after_count = after_count;
  after_count = size == 0 && list == nullptr;
  if (!read_after_count || groups_changes == 0) return next(size, list);
  if (groups_changes > 0) --groups_changes;
  after_count = false;
  const int now = next(0, nullptr);
  if (now < 0) return now;
  if (size == 0) return now + 1;
  if (size < now + 1) {
    errno = EINVAL;
    return -1;
  }
  return next(size, list);
}

// Shows the line of `format` and `args` to the thread's line hook.
__attribute__((format(printf, 1, 0))) void SeeLine(const char* format, va_list args) {
  if (line_hook == nullptr || unobserved > 0) return;
  const int saved_errno = errno;
  {
    const Unobserved unobserved_scope;
    char text[2048];
    va_list copy;
    va_copy(copy, args);
    (void)std::vsnprintf(text, sizeof(text), format, copy);
    va_end(copy);
    line_hook(text);
  }
  errno = saved_errno;
}

}  // namespace
}  // namespace faults
}  // namespace orvane

using orvane::faults::Inject;
using orvane::faults::LibcCall;
using orvane::faults::Next;

namespace {

// The mode argument of an open that creates a file.
mode_t CreationMode(int flags, va_list modes) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(modes, int));
  }
  return 0;
}

// An injected EEXIST is made true: the file is created at `dir`, `path`, so
// that the name stays taken if it is tried again. The file is left for the
// test to remove (TakePlantedClashes); errno stays EEXIST.
void PlantClash(int dir, const char* path) {
  using OpenFn = int (*)(int, const char*, int, ...);
  using CloseFn = int (*)(int);
  static const OpenFn real_openat = Next<OpenFn>("openat");
  static const CloseFn real_close = Next<CloseFn>("close");
  const char* slash = std::strrchr(path, '/');
  const char* base = slash == nullptr ? path : slash + 1;
  const int fd = real_openat(dir, path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)real_close(fd);
    namespace f = orvane::faults;
    if (f::planted_count < f::kPlantedMax && std::strlen(base) < f::kNameMax) {
      std::strcpy(f::planted[f::planted_count++], base);
    }
  }
  errno = EEXIST;
}

// True when this open is to fail; errno is then set.
bool FailOpen(int dir, const char* path, int flags) {
  if (Inject(LibcCall::kOpen)) {
    const bool exclusive =
        (flags & O_TMPFILE) != O_TMPFILE && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
    if (errno == EEXIST && exclusive) PlantClash(dir, path);
    return true;
  }
  const int refusal = orvane::faults::refuse_tmpfile_errno;
  if ((flags & O_TMPFILE) == O_TMPFILE && refusal != 0) {
    errno = refusal;
    return true;
  }
  return false;
}

}  // namespace

// The wrappers that fail the call or pass it on, by symbol:
// W(call, return type, symbol, parameters, arguments, result). `result` is
// what the wrapper returns, given `r`, libc's result: the recorder of the
// power-loss test sees the file-system changes there.
#define ORVANE_FAULT_SYMBOLS(W)                                                                 \
  W(kStat, int, lstat, (const char* path, struct stat* buf), (path, buf), r)                    \
  W(kStat, int, lstat64, (const char* path, struct stat64* buf), (path, buf), r)                \
  W(kStat, int, stat, (const char* path, struct stat* buf), (path, buf), r)                     \
  W(kStat, int, stat64, (const char* path, struct stat64* buf), (path, buf), r)                 \
  W(kStat, int, fstatat, (int dir, const char* path, struct stat* buf, int flags),              \
    (dir, path, buf, flags), r)                                                                 \
  W(kStat, int, fstatat64, (int dir, const char* path, struct stat64* buf, int flags),          \
    (dir, path, buf, flags), r)                                                                 \
  W(kFstat, int, fstat, (int fd, struct stat* buf), (fd, buf), r)                               \
  W(kFstat, int, fstat64, (int fd, struct stat64* buf), (fd, buf), r)                           \
  W(kRead, ssize_t, read, (int fd, void* buf, size_t count), (fd, buf, count), r)               \
  W(kRead, ssize_t, __read_chk, (int fd, void* buf, size_t count, size_t size), /* fortified */ \
    (fd, buf, count, size), r)                                                                  \
  W(kWrite, ssize_t, write, (int fd, const void* buf, size_t count), (fd, buf, count),          \
    orvane::faults::RecordWrite(fd, buf, r))                                                    \
  W(kFchmod, int, fchmod, (int fd, mode_t mode), (fd, mode), r)                                 \
  W(kRename, int, rename, (const char* from, const char* to), (from, to),                       \
    orvane::faults::RecordRename(AT_FDCWD, from, AT_FDCWD, to, r))                              \
  W(kRename, int, renameat, (int from_dir, const char* from, int to_dir, const char* to),       \
    (from_dir, from, to_dir, to), orvane::faults::RecordRename(from_dir, from, to_dir, to, r))  \
  W(kGetrandom, ssize_t, getrandom, (void* buf, size_t count, unsigned int flags),              \
    (buf, count, flags), r)                                                                     \
  W(kUnlink, int, unlink, (const char* path), (path),                                           \
    orvane::faults::RecordUnlink(AT_FDCWD, path, r))                                            \
  W(kUnlink, int, unlinkat, (int dir, const char* path, int flags), (dir, path, flags),         \
    orvane::faults::RecordUnlink(dir, path, r))                                                 \
  W(kFlock, int, flock, (int fd, int operation), (fd, operation), r)                            \
  W(kSeteuid, int, seteuid, (uid_t uid), (uid), r)                                              \
  W(kSetegid, int, setegid, (gid_t gid), (gid), r)                                              \
  W(kSetgroups, int, setgroups, (size_t size, const gid_t* list), (size, list), r)              \
  W(kGetgrouplist, int, getgrouplist, (const char* user, gid_t group, gid_t* groups, int* n),   \
    (user, group, groups, n), r)

#define ORVANE_FAULT_WRAPPER(call, type, symbol, parameters, arguments, result) \
  extern "C" type symbol parameters {                                           \
    using Fn = type(*) parameters; /* NOLINT(bugprone-macro-parentheses) */     \
    static const Fn next = Next<Fn>(#symbol);                                   \
    if (Inject(LibcCall::call)) return -1;                                      \
    const type r = next arguments;                                              \
    return result;                                                              \
  }
ORVANE_FAULT_SYMBOLS(ORVANE_FAULT_WRAPPER)
#undef ORVANE_FAULT_WRAPPER

// The wrappers that do more than that.
#define ORVANE_OPEN(name)                                                              \
  extern "C" int name(const char* path, int flags, ...) {                              \
    using Fn = int (*)(const char*, int, ...);                                         \
    static const Fn next = Next<Fn>(#name);                                            \
    va_list modes;                                                                     \
    va_start(modes, flags);                                                            \
    const mode_t mode = CreationMode(flags, modes);                                    \
    va_end(modes);                                                                     \
    if (FailOpen(AT_FDCWD, path, flags)) return -1;                                    \
    return orvane::faults::RecordOpen(AT_FDCWD, path, flags, next(path, flags, mode)); \
  }
ORVANE_OPEN(open)
ORVANE_OPEN(open64)

#define ORVANE_OPENAT(name)                                                            \
  extern "C" int name(int dir, const char* path, int flags, ...) {                     \
    using Fn = int (*)(int, const char*, int, ...);                                    \
    static const Fn next = Next<Fn>(#name);                                            \
    va_list modes;                                                                     \
    va_start(modes, flags);                                                            \
    const mode_t mode = CreationMode(flags, modes);                                    \
    va_end(modes);                                                                     \
    if (FailOpen(dir, path, flags)) return -1;                                         \
    return orvane::faults::RecordOpen(dir, path, flags, next(dir, path, flags, mode)); \
  }
ORVANE_OPENAT(openat)
ORVANE_OPENAT(openat64)

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  using Fn = int (*)(int, const char*, int, const char*, int);
  static const Fn next = Next<Fn>("linkat");
  if (Inject(LibcCall::kLinkat)) {
    if (errno == EEXIST) PlantClash(to_dir, to);
    return -1;
  }
  return orvane::faults::RecordLink(from_dir, from, to_dir, to, flags,
                                    next(from_dir, from, to_dir, to, flags));
}

extern "C" int clock_gettime(clockid_t clock, struct timespec* now) {
  using Fn = int (*)(clockid_t, struct timespec*);
  static const Fn next = Next<Fn>("clock_gettime");
  if (!orvane::faults::fake_clock || clock != CLOCK_MONOTONIC) return next(clock, now);
  now->tv_sec = static_cast<time_t>(orvane::faults::fake_clock_ns / 1000000000);
  now->tv_nsec = static_cast<long>(orvane::faults::fake_clock_ns % 1000000000);  // NOLINT
  return 0;
}

extern "C" int nanosleep(const struct timespec* pause, struct timespec* left) {
  using Fn = int (*)(const struct timespec*, struct timespec*);
  static const Fn next = Next<Fn>("nanosleep");
  if (!orvane::faults::fake_clock) return next(pause, left);
  orvane::faults::fake_clock_ns += pause->tv_sec * 1000000000LL + pause->tv_nsec;
  return 0;
}

namespace {

// fsync and fdatasync. A folder's sync is told apart from a file's: after a
// rename, only the former may fail with the new file in place. The real
// fstat is asked, so the question is neither counted nor failed.
int Sync(int fd, int (*next)(int)) {
  using StatFn = int (*)(int, struct stat64*);
  static const StatFn real_fstat = Next<StatFn>("fstat64");
  struct stat64 st;
  const bool folder = real_fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  if (Inject(folder ? LibcCall::kFsyncFolder : LibcCall::kFsync)) return -1;
  return orvane::faults::RecordSync(fd, next(fd));
}

}  // namespace

extern "C" int fsync(int fd) {
  static int (*const next)(int) = Next<int (*)(int)>("fsync");
  return Sync(fd, next);
}
extern "C" int fdatasync(int fd) {
  static int (*const next)(int) = Next<int (*)(int)>("fdatasync");
  return Sync(fd, next);
}
extern "C" int close(int fd) {
  using Fn = int (*)(int);
  static const Fn next = Next<Fn>("close");
  orvane::faults::RecordClose(fd);
  // Linux releases the descriptor whatever close reports.
  if (Inject(LibcCall::kClose)) {
    const int injected = errno;
    next(fd);
    errno = injected;
    return -1;
  }
  return next(fd);
}
// The lookups report failure by their result.
extern "C" int getpwnam_r(const char* name, struct passwd* pwd, char* buf, size_t size,
                          struct passwd** result) {
  using Fn = int (*)(const char*, struct passwd*, char*, size_t, struct passwd**);
  static const Fn next = Next<Fn>("getpwnam_r");
  if (Inject(LibcCall::kGetpwnam)) {
    *result = nullptr;
    return errno;
  }
  return next(name, pwd, buf, size, result);
}
extern "C" int getpwuid_r(uid_t uid, struct passwd* pwd, char* buf, size_t size,
                          struct passwd** result) {
  using Fn = int (*)(uid_t, struct passwd*, char*, size_t, struct passwd**);
  static const Fn next = Next<Fn>("getpwuid_r");
  if (Inject(LibcCall::kGetpwuid)) {
    *result = nullptr;
    return errno;
  }
  return next(uid, pwd, buf, size, result);
}

extern "C" int getgroups(int size, gid_t* list) {
  using Fn = int (*)(int, gid_t*);
  static const Fn next = Next<Fn>("getgroups");
  return orvane::faults::GetGroups(size, list, next);
}

// The system log, shown to the line hook; syslog is __syslog_chk where the
// caller was built with _FORTIFY_SOURCE.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void __syslog_chk(int priority, int flag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
extern "C" void __syslog_chk(int priority, int flag, const char* format, ...) {
  using Fn = void (*)(int, int, const char*, va_list);
  static const Fn next = Next<Fn>("__vsyslog_chk");
  va_list args;
  va_start(args, format);
  orvane::faults::SeeLine(format, args);
  next(priority, flag, format, args);
  va_end(args);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
extern "C" void syslog(int priority, const char* format, ...) {
  using Fn = void (*)(int, const char*, va_list);
  static const Fn next = Next<Fn>("vsyslog");
  va_list args;
  va_start(args, format);
  orvane::faults::SeeLine(format, args);
  next(priority, format, args);
  va_end(args);
}

// Allocation. operator new and delete go through malloc and free, which the
// sanitizers intercept; malloc itself is replaced only without them.
// Under a sanitizer, which owns malloc, live blocks are those of new and
// delete; otherwise those of malloc and free, which new and delete call.
void* operator new(size_t size) {
  if (orvane::faults::FailAllocation()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    if (ORVANE_FAULTS_SANITIZED) orvane::faults::NoteAllocated(p);
    return p;
  }
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (orvane::faults::FailAllocation()) return nullptr;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (ORVANE_FAULTS_SANITIZED) orvane::faults::NoteAllocated(p);
  return p;
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept {
  if (ORVANE_FAULTS_SANITIZED) orvane::faults::NoteFreed(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }

#if !ORVANE_FAULTS_SANITIZED
extern "C" {
// glibc's own allocator, under its exported names.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)

void* malloc(size_t size) {
  if (orvane::faults::FailAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_malloc(size);
  orvane::faults::NoteAllocated(p);
  return p;
}
void* calloc(size_t count, size_t size) {
  if (orvane::faults::FailAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* p = __libc_calloc(count, size);
  orvane::faults::NoteAllocated(p);
  return p;
}
void* realloc(void* p, size_t size) {
  if (size != 0 && orvane::faults::FailAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  void* moved = __libc_realloc(p, size);
  if (moved != nullptr || size == 0) {
    orvane::faults::NoteFreed(p);
    orvane::faults::NoteAllocated(moved);
  }
  return moved;
}
void free(void* p) {
  orvane::faults::NoteFreed(p);
  __libc_free(p);
}
}  // extern "C"
#endif
