#include "orvane/common/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

namespace orvane {
namespace internal {
namespace {

// Descriptors 0, 1 and 2 of a process that closed them are the first ones
// handed out, and whatever the process still writes to "standard output" would
// then land in the file that got one: a record file holding a diagnostic, which
// every later Load refuses. No descriptor of this layer is one of them. One
// that comes back low is kept open here, out of every other open's way, until
// the same open gives one above them; then the low ones are closed. Moving a
// low descriptor up instead (F_DUPFD) would leave its file reachable through
// the low number for a moment, long enough for another thread's write to land.
class StandardPlugs {
 public:
  StandardPlugs() = default;
  StandardPlugs(const StandardPlugs&) = delete;
  StandardPlugs& operator=(const StandardPlugs&) = delete;
  ~StandardPlugs() {
    const int saved = errno;
    for (int i = 0; i < count_; ++i) close(fds_[i]);
    errno = saved;
  }

  // True when `fd` is a standard descriptor, now held here until the end of
  // this object's scope. At most three are ever held: each holds one of them.
  bool Hold(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return false;
    fds_[count_++] = fd;
    return true;
  }

 private:
  int fds_[3] = {};
  int count_ = 0;
};

// openat(2), retried while interrupted; may give a standard descriptor.
int OpenAtOnce(int dir, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = openat(dir, name, flags, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// openat(2) (open(2) with AT_FDCWD), retried while interrupted, never giving a
// standard descriptor. Not for an exclusive creation, whose second open would
// find the first one's file: see CreateTempIn.
int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode = 0) {
  StandardPlugs plugs;
  for (;;) {
    const int fd = OpenAtOnce(dir, name, flags, mode);
    if (!plugs.Hold(fd)) return fd;
  }
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  return OpenAtRetrying(AT_FDCWD, path, flags, mode);
}

// fsync(2), retried while interrupted.
bool SyncRetrying(int fd) {
  for (;;) {
    if (fsync(fd) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// How a replace came out of waiting for its folder's lock.
enum class LockWait { kHeld, kUnlockable, kTimedOut };

// Takes the exclusive flock(2) of the folder `fd`, waiting up to `wait` for a
// holder to let go: tries without blocking, backing off from 1 ms to 64 ms
// between tries. Any refusal but "held" and EINTR means the folder cannot be
// locked at all (ENOLCK, EOPNOTSUPP, and EBADF where flock is emulated by
// byte-range locks, as on NFS, which refuse a descriptor open for reading).
// kTimedOut sets errno to EWOULDBLOCK.
LockWait LockFolder(int fd, std::chrono::milliseconds wait) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds backoff(1);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return LockWait::kHeld;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return LockWait::kUnlockable;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      errno = EWOULDBLOCK;
      return LockWait::kTimedOut;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    const auto pause = std::min<std::chrono::nanoseconds>(backoff, left);
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(pause.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(pause.count() % 1000000000);  // NOLINT(google-runtime-int)
    (void)nanosleep(&ts, nullptr);  // an interruption only shortens the pause
    backoff = std::min(backoff * 2, std::chrono::milliseconds(64));
  }
}

// Eight bytes for a temporary name. From getrandom without waiting for the
// kernel's pool; where that is not ready (EAGAIN), missing (ENOSYS) or refused,
// from the clock, the process id and a counter: the name needs to be unique,
// not secret, and every creation is exclusive, so a clash only costs a retry.
void UniqueBytes(unsigned char (&bytes)[8]) {
  for (;;) {
    if (getrandom(bytes, sizeof(bytes), GRND_NONBLOCK) == static_cast<ssize_t>(sizeof(bytes))) {
      return;
    }
    if (errno != EINTR) break;
  }
  static std::atomic<unsigned int> counter{0};  // 32 bits: lock-free on every target
  struct timespec now {};
  (void)clock_gettime(CLOCK_MONOTONIC, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^
                    (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                    (static_cast<std::uint64_t>(getpid()) << 40) ^
                    (static_cast<std::uint64_t>(counter.fetch_add(1)) * 0x9E3779B97F4A7C15u);
  // splitmix64's finaliser spreads the bits.
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
  x ^= x >> 31;
  for (unsigned char& byte : bytes) {
    byte = static_cast<unsigned char>(x);
    x >>= 8;
  }
}

// Overwrites the last 16 characters of `*name` with fresh random hex digits;
// allocates nothing.
void RandomizeSuffix(std::string* name) {
  static const char kHex[] = "0123456789abcdef";
  unsigned char bytes[8];
  UniqueBytes(bytes);
  char* out = &(*name)[name->size() - 16];
  for (unsigned char byte : bytes) {
    *out++ = kHex[byte >> 4];
    *out++ = kHex[byte & 0xF];
  }
}

constexpr char kTempInfix[] = ".tmp.";
constexpr size_t kTempInfixSize = sizeof(kTempInfix) - 1;
constexpr size_t kTempDigits = 16;

// A temporary name for the file `name`: `name` + ".tmp." and 16 random hex
// digits.
std::string TempNameFor(const std::string& name) {
  std::string temp = name + kTempInfix + "0123456789abcdef";
  RandomizeSuffix(&temp);
  return temp;
}

// Whether `entry` is a temporary name for the file `name`, as TempNameFor
// makes them: exactly `name`, ".tmp." and 16 lowercase hex digits.
bool IsTempNameFor(const char* entry, const std::string& name) {
  if (std::strlen(entry) != name.size() + kTempInfixSize + kTempDigits) return false;
  if (name.compare(0, name.size(), entry, name.size()) != 0) return false;
  const char* rest = entry + name.size();
  if (std::memcmp(rest, kTempInfix, kTempInfixSize) != 0) return false;
  for (const char* digit = rest + kTempInfixSize; *digit != '\0'; ++digit) {
    if (!((*digit >= '0' && *digit <= '9') || (*digit >= 'a' && *digit <= 'f'))) return false;
  }
  return true;
}

// Removes every temporary of the file `name` in the folder `dir`. Run with
// the folder's lock held, so each belongs to a saver that died before its
// rename. Best effort: a folder that cannot be listed, or a name that cannot
// be removed, is left as it is, and errno is kept.
void SweepTemporaries(int dir, const std::string& name) {
  const int saved = errno;
  // A descriptor of its own, so that listing moves no offset of `dir`.
  const int list_fd = OpenAtRetrying(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd >= 0) {
    DIR* listing = fdopendir(list_fd);
    if (listing == nullptr) {
      close(list_fd);
    } else {
      // readdir is safe on a stream of its own (readdir_r is deprecated).
      // cppcheck-suppress readdirCalled
      while (const dirent* entry = readdir(listing)) {  // NOLINT(concurrency-mt-unsafe)
        if (IsTempNameFor(entry->d_name, name)) (void)unlinkat(dir, entry->d_name, 0);
      }
      closedir(listing);
    }
  }
  errno = saved;
}

// Creates a new file named `*temp_name` in the folder `dir` (a fresh random
// name on each clash), exclusively and never through a link. A file that came
// on a standard descriptor loses its name at once and is held open until one
// above them is had (see StandardPlugs), so that nothing written to it stays.
int CreateTempIn(int dir, mode_t mode, std::string* temp_name) {
  StandardPlugs plugs;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt > 0) RandomizeSuffix(temp_name);
    const int fd = OpenAtOnce(dir, temp_name->c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno != EEXIST) return fd;
    } else if (!plugs.Hold(fd)) {
      return fd;
    } else {
      (void)unlinkat(dir, temp_name->c_str(), 0);  // held as a plug: its name goes now
    }
  }
  errno = EEXIST;
  return -1;
}

// Gives the unnamed file `fd` the name `*temp_name` in the folder `dir` (a
// fresh random one on each clash). Linking by descriptor needs
// CAP_DAC_READ_SEARCH; without it, the descriptor's /proc entry does the same.
bool LinkUnnamed(int fd, int dir, std::string* temp_name, const char* proc_path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (linkat(fd, "", dir, temp_name->c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno == ENOENT || errno == EPERM) {
      if (linkat(AT_FDCWD, proc_path, dir, temp_name->c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
      }
    }
    if (errno != EEXIST && errno != EINTR) return false;
    RandomizeSuffix(temp_name);
  }
  errno = EEXIST;
  return false;
}

// Errors of open(O_TMPFILE) that mean the file system or kernel does not offer
// it (an old kernel without it sees O_DIRECTORY | O_WRONLY: EISDIR).
bool TmpfileUnsupported(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

// Errors of naming an unnamed file that mean this process may not do it: the
// link by descriptor needs CAP_DAC_READ_SEARCH (ENOENT without it, or EPERM),
// and its /proc entry is missing (no /proc mounted: ENOENT) or out of reach
// (EACCES).
bool NamingRefused(int error) { return error == ENOENT || error == EPERM || error == EACCES; }

// Runs `write` on `fd`: false with errno set when it fails, ENOMEM when it
// runs out of memory.
bool WriteContent(const ContentWriter& write, int fd) {
  return FalseOnNoMemory([&] { return write(fd); });
}

bool ReplaceFileSyncOrThrow(const std::string& path, const ContentWriter& write,
                            std::chrono::milliseconds lock_wait) {
  // Everything here that allocates comes before anything is created, so that
  // an allocation failure can leave no file behind; one inside `write` is
  // caught by WriteContent, and the new file removed.
  std::string name;
  ScopedFd dir(OpenFolderOf(path, &name));
  if (dir.get() < 0) return false;
  if (name.empty()) {
    errno = EISDIR;  // "folder/" names no file
    return false;
  }
  std::string temp_name = TempNameFor(name);
  // Every step below goes through `dir`, so all act on the folder opened,
  // whatever its path names meanwhile; the lock keeps every other replace in
  // this folder waiting until `dir` is closed, after the last step.
  switch (LockFolder(dir.get(), lock_wait)) {
    case LockWait::kHeld:
      SweepTemporaries(dir.get(), name);
      break;
    case LockWait::kUnlockable:
      // Without the lock a temporary could be a live saver's: none is
      // removed. The rename below is atomic all the same.
      break;
    case LockWait::kTimedOut:
      return false;
  }

  struct stat old;
  bool keeps_mode = false;
  mode_t mode = 0644;
  if (fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    keeps_mode = S_ISREG(old.st_mode);
    if (keeps_mode) mode = old.st_mode & 07777 & ~static_cast<mode_t>(022);
  } else if (errno != ENOENT) {
    return false;  // cannot tell what is there: keep it as it is
  }

  // The content, synced. The umask may have cleared bits the old file had.
  const auto write_synced = [&](int fd) {
    if (keeps_mode && fchmod(fd, mode) != 0) return false;
    return WriteContent(write, fd) && SyncRetrying(fd);
  };
  // Once the new file has its temporary name, a failure removes it.
  const auto fail = [&]() {
    const int saved = errno;
    unlinkat(dir.get(), temp_name.c_str(), 0);
    errno = saved;
    return false;
  };

  // Unnamed first, named under its temporary name only once it is complete.
  ScopedFd unnamed(OpenAtRetrying(dir.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (unnamed.get() < 0 && !TmpfileUnsupported(errno)) return false;
  if (unnamed.get() >= 0) {
    char proc_path[32];
    (void)std::snprintf(proc_path, sizeof(proc_path), "/proc/self/fd/%d", unnamed.get());
    if (!write_synced(unnamed.get())) return false;
    if (!LinkUnnamed(unnamed.get(), dir.get(), &temp_name, proc_path)) {
      if (!NamingRefused(errno)) return false;
      (void)unnamed.Close();  // never named: it is gone
    }
  }
  // Where the file system offers no unnamed file, or this process cannot name
  // one, the new file is created under its temporary name at once.
  const bool linked = unnamed.get() >= 0;
  ScopedFd created(linked ? -1 : CreateTempIn(dir.get(), mode, &temp_name));
  if (!linked) {
    if (created.get() < 0) return false;
    if (!write_synced(created.get())) return fail();
  }
  if (!(linked ? unnamed : created).Close()) return fail();
  if (renameat(dir.get(), temp_name.c_str(), dir.get(), name.c_str()) != 0) return fail();
  // The new file is in place; only its durability is left to ensure.
  return SyncRetrying(dir.get());
}

}  // namespace

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) {
    const int saved = errno;
    close(fd_);
    errno = saved;
  }
}

bool ScopedFd::Close() {
  // Never retried: Linux releases the descriptor even when close reports
  // EINTR, and a retry could close one that another thread just opened.
  const int fd = fd_;
  fd_ = -1;
  return close(fd) == 0;
}

bool ReadAll(int fd, std::string* text, std::uint64_t limit) {
  char buffer[64 * 1024];
  std::uint64_t left = limit;  // bytes still allowed; one more shows the excess
  for (;;) {
    size_t want = sizeof(buffer);
    if (left < want) want = static_cast<size_t>(left) + 1;
    const ssize_t n = read(fd, buffer, want);
    if (n > 0) {
      if (static_cast<std::uint64_t>(n) > left) {
        errno = EFBIG;
        return false;
      }
      left -= static_cast<std::uint64_t>(n);
      text->append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ReadFileToString(const std::string& path, std::string* text, std::uint64_t max_size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  ScopedFd fd(
      OpenRetrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  const std::uint64_t size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size > max_size) {
    errno = EFBIG;
    return false;
  }
  return FalseOnNoMemory([&] {
    text->clear();
    if (size > 0 && size < text->max_size()) text->reserve(static_cast<size_t>(size));
    // The bound holds also for a file that grows while it is read.
    return ReadAll(fd.get(), text, max_size);
  });
}

int OpenFolderOf(const std::string& path, std::string* name) {
  const size_t slash = path.rfind('/');
  std::string folder;
  const bool named = FalseOnNoMemory([&] {
    if (slash == std::string::npos) {
      folder = ".";
      *name = path;
    } else {
      folder = slash == 0 ? "/" : path.substr(0, slash);
      *name = path.substr(slash + 1);
    }
    return true;
  });
  if (!named) return -1;
  return OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

bool ReplaceFileSync(const std::string& path, const ContentWriter& write,
                     std::chrono::milliseconds lock_wait) {
  // Memory can run out outside `write` only before a file was created (see
  // above); inside it, WriteContent catches it.
  return FalseOnNoMemory([&] { return ReplaceFileSyncOrThrow(path, write, lock_wait); });
}

bool ReplaceFileSync(const std::string& path, std::initializer_list<std::string_view> pieces,
                     std::chrono::milliseconds lock_wait) {
  return FalseOnNoMemory([&] {
    const ContentWriter write = [pieces](int fd) {
      for (std::string_view piece : pieces) {
        if (!WriteAll(fd, piece)) return false;
      }
      return true;
    };
    return ReplaceFileSyncOrThrow(path, write, lock_wait);
  });
}

}  // namespace internal
}  // namespace orvane
