// The library's file layer: whole-file reads and the atomic, durable replace
// of a file. Internal: not installed and not exported; the library's own code
// and its test support use it, callers of the library do not.
//
// Every function answers false on failure with errno set by the call that
// failed, and never throws for a system error. No descriptor it opens is 0, 1
// or 2, even in a process that closed them: whatever the process writes to its
// standard output never lands in a file of this layer.
#ifndef ORVANE_COMMON_FILE_IO_H_
#define ORVANE_COMMON_FILE_IO_H_

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {
namespace internal {

// Owns a descriptor and closes it at scope end, keeping errno as it was.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd();
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;

  int get() const { return fd_; }
  // Closes now and reports the result: close can report a deferred write
  // error, which a replace must not ignore.
  bool Close();

 private:
  int fd_;
};

// Appends all of `fd` to `*text`, across interruptions. When `fd` holds more
// than `limit` bytes, fails with EFBIG having read no more than `limit` + 1 of
// them and appended no more than `limit`.
bool ReadAll(int fd, std::string* text, std::uint64_t limit = UINT64_MAX);

// Writes all of `data` to `fd`, across short writes and interruptions.
bool WriteAll(int fd, std::string_view data);

// Reads the whole regular file `path` into `*text` (replacing its content).
// A symbolic link at `path` is not followed (ELOOP); anything but a regular
// file fails with EINVAL, and a FIFO or device is never waited on. A file of
// more than `max_size` bytes fails with EFBIG: before anything is read when
// its status says so, and otherwise (it grows while being read, or its status
// shows no size, as in /proc) after at most `max_size` + 1 bytes were read. An
// allocation failure fails with ENOMEM; nothing here throws.
bool ReadFileToString(const std::string& path, std::string* text,
                      std::uint64_t max_size = UINT64_MAX);

// Opens the folder that holds `path` ("." for a path without a slash, "/" for
// one at the top level), for reading and as a folder only, and sets `*name`
// to the last component of `path` ("" when `path` ends in a slash). Links on
// the way are followed. Returns the descriptor, or -1.
int OpenFolderOf(const std::string& path, std::string* name);

// How long a replace waits for the replace that holds its folder's lock. A
// holder lets go when its replace ends, and the longest one, of the record
// file at its 64 MiB cap, took 2.5 s here (x86-64, tmpfs). With a processor
// ten times slower and storage that writes 10 MB/s, it takes about 30 s; two
// minutes is four times that, so only a holder that is stopped or hung makes a
// replace give up. Meanwhile the waiting process may be switched to root.
constexpr std::chrono::milliseconds kFolderLockWait = std::chrono::minutes(2);

// Writes the whole content of a new file to the descriptor it is given (an
// empty file, open for writing at offset 0), and answers whether it did,
// with errno set to the cause when not. It may throw std::bad_alloc or
// std::length_error, which fail the replace with ENOMEM. A replace may call
// it a second time, for another new file, when it cannot name the first: it
// must write the same content each time.
using ContentWriter = std::function<bool(int fd)>;

// Replaces the file at `path` by what `write` writes, atomically and durably:
// a new file is written in the folder of `path`, synced, given a temporary
// name there (the name of `path`, ".tmp." and 16 random lowercase hex
// digits), renamed over `path`, and the folder is synced.
//
// The folder is opened once, first, and every later step goes through that
// descriptor: a folder renamed or swapped by its path meanwhile still gets
// the new file, the rename and the sync, all three. The call holds an
// exclusive flock(2) of that descriptor for its whole duration, so the
// replaces of one folder by any number of threads and processes run one
// after the other (the last one wins, nothing is merged). It waits for the
// lock up to `lock_wait`, trying without blocking, so that a holder that is
// stopped or hung cannot stop every other replace for good. The kernel
// releases the lock of a process that dies.
//
// With the lock held, every temporary name of `path` in the folder (that
// exact pattern, nothing else) belongs to a replace that died between naming
// its new file and the rename, and is removed before the new file is made.
// That sweep is cleanup: a folder that cannot be listed or an entry that
// cannot be removed is left as it is, and the call goes on. A folder that
// cannot be locked at all (flock refused for any reason but EINTR: ENOLCK,
// EOPNOTSUPP, or EBADF where flock is emulated by byte-range locks, as on NFS)
// is replaced in without the lock, and nothing is swept, since a temporary
// there could be a live saver's.
//
// The new file is made unnamed (O_TMPFILE) and linked under its temporary
// name only once its content is synced, so a crash while it is written leaves
// nothing behind. Where the file system refuses O_TMPFILE, or this process
// cannot name an unnamed file (the link by descriptor needs
// CAP_DAC_READ_SEARCH, and its /proc fallback a mounted /proc), it is created
// under the temporary name at once.
//
// Mode: a replaced regular file keeps its permission bits, less group and
// other write (the file must never be writable by everyone); anything else at
// `path` (nothing, a link) gives a new file 0644 less the umask. A symbolic
// link at `path` is replaced, never written through.
//
// What each failure leaves, step by step:
//   - the folder cannot be opened, `path` names no file in it ("dir/":
//     EISDIR), or another replace held the lock for all of `lock_wait`
//     (EWOULDBLOCK): nothing is written and nothing is removed;
//   - the status of `path` cannot be read for a reason other than absence
//     (ENOENT): nothing is written, rather than reset the mode of a file the
//     call cannot see;
//   - the new file cannot be created or given the old file's bits, `write`
//     fails (errno as it left it) or runs out of memory (ENOMEM), or the new
//     file cannot be synced, named, closed or renamed over `path`: no new
//     file is left, and the old one is exactly as it was;
//   - the folder sync after the rename fails: `path` already holds the new
//     content, but its durability is not known: a crash may still undo the
//     rename.
// Interrupted calls (EINTR) are retried. An allocation failure fails with
// ENOMEM, before anything is created or, inside `write`, with the new file
// removed; nothing here throws.
//
// Atomic across a crash only where the file system's rename is (ext4, xfs,
// btrfs): on one without a journal a crash in the rename can leave no file at
// `path` at all, and a read then finds none.
bool ReplaceFileSync(const std::string& path, const ContentWriter& write,
                     std::chrono::milliseconds lock_wait = kFolderLockWait);

// The same, the new content being the concatenation of `pieces`.
bool ReplaceFileSync(const std::string& path, std::initializer_list<std::string_view> pieces,
                     std::chrono::milliseconds lock_wait = kFolderLockWait);

// Runs `work`, a callable returning bool, and answers false with errno ENOMEM
// when memory runs out inside it (std::bad_alloc, or std::length_error for a
// size past what a string can hold): how the file operations report an
// allocation failure, since none of them throws.
template <typename Work>
bool FalseOnNoMemory(Work&& work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  } catch (const std::length_error&) {
    errno = ENOMEM;
  }
  return false;
}

}  // namespace internal
}  // namespace orvane

#endif  // ORVANE_COMMON_FILE_IO_H_
