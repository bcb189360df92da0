// The library's file layer: whole-file reads and the atomic, durable replace
// of a file. Internal: not installed, not exported, not for callers of the
// library. Test code uses it through tests/support/files.h.
//
// Every function answers false on failure with errno set by the call that
// failed, and never throws for a system error.
#ifndef ORVANE_COMMON_FILE_IO_H_
#define ORVANE_COMMON_FILE_IO_H_

#include <sys/types.h>

#include <initializer_list>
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
// file fails with EINVAL, and a FIFO or device is never waited on.
bool ReadFileToString(const std::string& path, std::string* text);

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
// and durably: a new file beside it is written, synced and closed, renamed
// over `path`, and the folder is synced. A replaced regular file keeps its
// permission bits; anything else at `path` gives a new file 0666 less the
// umask. When a step before the rename fails, the new file is removed and
// the old one is exactly as it was; when only the folder sync fails, `path`
// already holds the new content, but its durability is not known.
bool ReplaceFileSync(const std::string& path, std::initializer_list<std::string_view> pieces);

}  // namespace internal
}  // namespace orvane

#endif  // ORVANE_COMMON_FILE_IO_H_
