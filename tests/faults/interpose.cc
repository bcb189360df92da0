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
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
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
thread_local int call_count = 0;
thread_local int call_fail_at = 0;
thread_local int call_error = 0;
thread_local bool call_injected = false;
thread_local Call call_failed = Call::kCount;

thread_local bool allocations_armed = false;
thread_local int allocation_count = 0;
thread_local int allocation_fail_at = 0;
thread_local bool allocation_injected = false;

std::atomic<unsigned int> fsync_delay{0};
std::atomic<bool> refuse_tmpfile{false};

// True when this call is to fail; errno is then set.
bool Inject(Call call) {
  if (!calls_armed) return false;
  if (++call_count != call_fail_at) return false;
  call_injected = true;
  call_failed = call;
  errno = call_error;
  return true;
}

bool FailAllocation() {
  if (!allocations_armed) return false;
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

const char* CallName(Call call) {
  static const char* const kNames[] = {
      "stat",    "open",    "fstat",     "read",         "write",      "fchmod",
      "fsync",   "close",   "rename",    "linkat",       "getrandom",  "unlink",
      "seteuid", "setegid", "setgroups", "getgrouplist", "getpwnam_r", "getpwuid_r"};
  const int i = static_cast<int>(call);
  return i >= 0 && i < static_cast<int>(Call::kCount) ? kNames[i] : "none";
}

void ArmCalls(int fail_at, int error) {
  call_count = 0;
  call_fail_at = fail_at;
  call_error = error;
  call_injected = false;
  call_failed = Call::kCount;
  calls_armed = true;
}

CallReport DisarmCalls() {
  calls_armed = false;
  CallReport report;
  report.calls = call_count;
  report.injected = call_injected;
  report.failed = call_failed;
  return report;
}

void ArmAllocations(int fail_at) {
  allocation_count = 0;
  allocation_fail_at = fail_at;
  allocation_injected = false;
  allocations_armed = true;
}

AllocationReport DisarmAllocations() {
  allocations_armed = false;
  AllocationReport report;
  report.allocations = allocation_count;
  report.injected = allocation_injected;
  return report;
}

bool MallocReplaced() { return !ORVANE_FAULTS_SANITIZED; }

void SetFsyncDelay(unsigned int microseconds) { fsync_delay = microseconds; }
void SetRefuseTmpfile(bool refuse) { refuse_tmpfile = refuse; }

}  // namespace faults
}  // namespace orvane

using orvane::faults::Call;
using orvane::faults::Inject;
using orvane::faults::Next;

namespace {

// The mode argument of an open that creates a file.
mode_t CreationMode(int flags, va_list modes) {
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    return static_cast<mode_t>(va_arg(modes, int));
  }
  return 0;
}

// True when this open is to fail; errno is then set.
bool FailOpen(int flags) {
  if (Inject(Call::kOpen)) return true;
  if ((flags & O_TMPFILE) == O_TMPFILE && orvane::faults::refuse_tmpfile) {
    errno = EOPNOTSUPP;
    return true;
  }
  return false;
}

}  // namespace

// The file calls.
#define ORVANE_STAT(name, stat_type)                             \
  extern "C" int name(const char* path, struct stat_type* buf) { \
    using Fn = int (*)(const char*, struct stat_type*);          \
    static const Fn next = Next<Fn>(#name);                      \
    if (Inject(Call::kStat)) return -1;                          \
    return next(path, buf);                                      \
  }
ORVANE_STAT(lstat, stat)
ORVANE_STAT(lstat64, stat64)
ORVANE_STAT(stat, stat)
ORVANE_STAT(stat64, stat64)

#define ORVANE_FSTATAT(name, stat_type)                                              \
  extern "C" int name(int dir, const char* path, struct stat_type* buf, int flags) { \
    using Fn = int (*)(int, const char*, struct stat_type*, int);                    \
    static const Fn next = Next<Fn>(#name);                                          \
    if (Inject(Call::kStat)) return -1;                                              \
    return next(dir, path, buf, flags);                                              \
  }
ORVANE_FSTATAT(fstatat, stat)
ORVANE_FSTATAT(fstatat64, stat64)

#define ORVANE_FSTAT(name, stat_type)                  \
  extern "C" int name(int fd, struct stat_type* buf) { \
    using Fn = int (*)(int, struct stat_type*);        \
    static const Fn next = Next<Fn>(#name);            \
    if (Inject(Call::kFstat)) return -1;               \
    return next(fd, buf);                              \
  }
ORVANE_FSTAT(fstat, stat)
ORVANE_FSTAT(fstat64, stat64)

#define ORVANE_OPEN(name)                                                              \
  extern "C" int name(const char* path, int flags, ...) {                              \
    using Fn = int (*)(const char*, int, ...);                                         \
    static const Fn next = Next<Fn>(#name);                                            \
    va_list modes;                                                                     \
    va_start(modes, flags);                                                            \
    const mode_t mode = CreationMode(flags, modes);                                    \
    va_end(modes);                                                                     \
    if (FailOpen(flags)) return -1;                                                    \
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
    if (FailOpen(flags)) return -1;                                                    \
    return orvane::faults::RecordOpen(dir, path, flags, next(dir, path, flags, mode)); \
  }
ORVANE_OPENAT(openat)
ORVANE_OPENAT(openat64)

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  using Fn = ssize_t (*)(int, void*, size_t);
  static const Fn next = Next<Fn>("read");
  if (Inject(Call::kRead)) return -1;
  return next(fd, buf, count);
}
extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  using Fn = ssize_t (*)(int, const void*, size_t);
  static const Fn next = Next<Fn>("write");
  if (Inject(Call::kWrite)) return -1;
  return orvane::faults::RecordWrite(fd, buf, next(fd, buf, count));
}
extern "C" int fchmod(int fd, mode_t mode) {
  using Fn = int (*)(int, mode_t);
  static const Fn next = Next<Fn>("fchmod");
  if (Inject(Call::kFchmod)) return -1;
  return next(fd, mode);
}
extern "C" int fsync(int fd) {
  using Fn = int (*)(int);
  static const Fn next = Next<Fn>("fsync");
  if (const unsigned int delay = orvane::faults::fsync_delay; delay > 0) {
    const struct timespec pause = {
        static_cast<time_t>(delay / 1000000),
        static_cast<decltype(timespec::tv_nsec)>(delay % 1000000) * 1000};
    nanosleep(&pause, nullptr);
  }
  if (Inject(Call::kFsync)) return -1;
  return orvane::faults::RecordSync(fd, next(fd));
}
extern "C" int fdatasync(int fd) {
  using Fn = int (*)(int);
  static const Fn next = Next<Fn>("fdatasync");
  if (Inject(Call::kFsync)) return -1;
  return orvane::faults::RecordSync(fd, next(fd));
}
extern "C" int close(int fd) {
  using Fn = int (*)(int);
  static const Fn next = Next<Fn>("close");
  orvane::faults::RecordClose(fd);
  // Linux releases the descriptor whatever close reports.
  if (Inject(Call::kClose)) {
    const int injected = errno;
    next(fd);
    errno = injected;
    return -1;
  }
  return next(fd);
}
extern "C" int rename(const char* from, const char* to) {
  using Fn = int (*)(const char*, const char*);
  static const Fn next = Next<Fn>("rename");
  if (Inject(Call::kRename)) return -1;
  return orvane::faults::RecordRename(AT_FDCWD, from, AT_FDCWD, to, next(from, to));
}
extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  using Fn = int (*)(int, const char*, int, const char*);
  static const Fn next = Next<Fn>("renameat");
  if (Inject(Call::kRename)) return -1;
  return orvane::faults::RecordRename(from_dir, from, to_dir, to, next(from_dir, from, to_dir, to));
}
extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  using Fn = int (*)(int, const char*, int, const char*, int);
  static const Fn next = Next<Fn>("linkat");
  if (Inject(Call::kLinkat)) return -1;
  return orvane::faults::RecordLink(from_dir, from, to_dir, to, flags,
                                    next(from_dir, from, to_dir, to, flags));
}
extern "C" ssize_t getrandom(void* buf, size_t count, unsigned int flags) {
  using Fn = ssize_t (*)(void*, size_t, unsigned int);
  static const Fn next = Next<Fn>("getrandom");
  if (Inject(Call::kGetrandom)) return -1;
  return next(buf, count, flags);
}
extern "C" int unlink(const char* path) {
  using Fn = int (*)(const char*);
  static const Fn next = Next<Fn>("unlink");
  if (Inject(Call::kUnlink)) return -1;
  return orvane::faults::RecordUnlink(AT_FDCWD, path, next(path));
}
extern "C" int unlinkat(int dir, const char* path, int flags) {
  using Fn = int (*)(int, const char*, int);
  static const Fn next = Next<Fn>("unlinkat");
  if (Inject(Call::kUnlink)) return -1;
  return orvane::faults::RecordUnlink(dir, path, next(dir, path, flags));
}

// The identity calls.
extern "C" int seteuid(uid_t uid) {
  using Fn = int (*)(uid_t);
  static const Fn next = Next<Fn>("seteuid");
  if (Inject(Call::kSeteuid)) return -1;
  return next(uid);
}
extern "C" int setegid(gid_t gid) {
  using Fn = int (*)(gid_t);
  static const Fn next = Next<Fn>("setegid");
  if (Inject(Call::kSetegid)) return -1;
  return next(gid);
}
extern "C" int setgroups(size_t size, const gid_t* list) {
  using Fn = int (*)(size_t, const gid_t*);
  static const Fn next = Next<Fn>("setgroups");
  if (Inject(Call::kSetgroups)) return -1;
  return next(size, list);
}
extern "C" int getgrouplist(const char* user, gid_t group, gid_t* groups, int* ngroups) {
  using Fn = int (*)(const char*, gid_t, gid_t*, int*);
  static const Fn next = Next<Fn>("getgrouplist");
  if (Inject(Call::kGetgrouplist)) return -1;
  return next(user, group, groups, ngroups);
}
extern "C" int getpwnam_r(const char* name, struct passwd* pwd, char* buf, size_t size,
                          struct passwd** result) {
  using Fn = int (*)(const char*, struct passwd*, char*, size_t, struct passwd**);
  static const Fn next = Next<Fn>("getpwnam_r");
  if (Inject(Call::kGetpwnam)) {
    *result = nullptr;
    return errno;
  }
  return next(name, pwd, buf, size, result);
}
extern "C" int getpwuid_r(uid_t uid, struct passwd* pwd, char* buf, size_t size,
                          struct passwd** result) {
  using Fn = int (*)(uid_t, struct passwd*, char*, size_t, struct passwd**);
  static const Fn next = Next<Fn>("getpwuid_r");
  if (Inject(Call::kGetpwuid)) {
    *result = nullptr;
    return errno;
  }
  return next(uid, pwd, buf, size, result);
}

// Allocation. operator new and delete go through malloc and free, which the
// sanitizers intercept; malloc itself is replaced only without them.
void* operator new(size_t size) {
  if (orvane::faults::FailAllocation()) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  if (orvane::faults::FailAllocation()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  if (orvane::faults::FailAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
  if (size != 0 && orvane::faults::FailAllocation()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(p, size);
}
void free(void* p) { __libc_free(p); }
}  // extern "C"
#endif
