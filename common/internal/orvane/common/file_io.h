// The library's file layer: whole-file reads and the atomic, durable replace
// of a file. Internal: not installed, not exported, not for callers of the
// library. Test code uses it through tests/support/files.h.
//
// Every function answers false on failure with errno set by the call that
// failed, and never throws for a system error.
#ifndef ORVANE_COMMON_FILE_IO_H_
#define ORVANE_COMMON_FILE_IO_H_

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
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

// Appends all of `fd` to `*text`, across interruptions.
bool ReadAll(int fd, std::string* text);

// Writes all of `data` to `fd`, across short writes and interruptions.
bool WriteAll(int fd, std::string_view data);

// Reads the whole regular file `path` into `*text` (replacing its content).
// A symbolic link at `path` is not followed (ELOOP); anything but a regular
// file fails with EINVAL, and a FIFO or device is never waited on. A file of
// more than `max_size` bytes fails with EFBIG before anything is read (or as
// soon as it grows past the bound while being read). An allocation failure
// fails with ENOMEM; nothing here throws.
bool ReadFileToString(const std::string& path, std::string* text,
                      std::uint64_t max_size = UINT64_MAX);

// Creates a new file beside `path` (same folder, name `path` + ".tmp." and 16
// random hex digits), exclusively and never through a link, with `mode` less
// the umask. Returns the descriptor and sets `*temp_path`, or returns -1.
int CreateTempBeside(const std::string& path, mode_t mode, std::string* temp_path);

// rename(2): replaces `to` atomically; a link at `to` is replaced, not
// written through.
bool RenameFile(const std::string& from, const std::string& to);

// Syncs the folder that holds `path`: "." for a path without a slash, "/"
// for one at the top level.
bool SyncFolderOf(const std::string& path);

// Replaces the file at `path` by the concatenation of `pieces`, atomically
// and durably: a new file is written in the folder of `path`, synced, given a
// fresh random name there, renamed over `path`, and the folder is synced.
//
// The new file is made unnamed (O_TMPFILE) and linked under its temporary
// name only once its content is synced, so a crash while it is written leaves
// nothing behind; where the file system refuses O_TMPFILE it is created under
// the temporary name at once, as before.
//
// Mode: a replaced regular file keeps its permission bits, less group and
// other write (the file must never be writable by everyone); anything else at
// `path` (nothing, a link) gives a new file 0644 less the umask. When the
// status of `path` cannot be read for a reason other than absence (ENOENT,
// ENOTDIR), nothing is written and the call fails, rather than reset the
// mode of a file it cannot see.
//
// When a step before the rename fails, no new file is left and the old one is
// exactly as it was; when only the folder sync fails, `path` already holds the
// new content, but its durability is not known. Interrupted calls (EINTR) are
// retried. An allocation failure fails with ENOMEM; nothing here throws.
bool ReplaceFileSync(const std::string& path, std::initializer_list<std::string_view> pieces);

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
