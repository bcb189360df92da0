#include "orvane/common/file_io.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace orvane {
namespace internal {

ScopedFd::~ScopedFd() {
  if (fd_ >= 0) {
    const int saved = errno;
    close(fd_);
    errno = saved;
  }
}

bool ScopedFd::Close() {
  const int fd = fd_;
  fd_ = -1;
  return close(fd) == 0;
}

bool ReadAll(int fd, std::string* text) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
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

bool ReadFileToString(const std::string& path, std::string* text) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  text->clear();
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) < text->max_size()) {
    text->reserve(static_cast<size_t>(st.st_size));
  }
  return ReadAll(fd.get(), text);
}

int CreateTempBeside(const std::string& path, mode_t mode, std::string* temp_path) {
  static const char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      if (errno == EINTR) continue;
      return -1;
    }
    *temp_path = path + ".tmp.";
    for (unsigned char byte : random) {
      *temp_path += kHex[byte >> 4];
      *temp_path += kHex[byte & 0xF];
    }
    const int fd =
        open(temp_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool SyncFolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  std::string folder;
  if (slash == std::string::npos) {
    folder = ".";
  } else if (slash == 0) {
    folder = "/";
  } else {
    folder = path.substr(0, slash);
  }
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return fsync(fd.get()) == 0;
}

bool ReplaceFileSync(const std::string& path, std::initializer_list<std::string_view> pieces) {
  struct stat old;
  const bool replaces_file = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replaces_file ? (old.st_mode & 07777) : 0666;

  std::string temp_path;
  ScopedFd fd(CreateTempBeside(path, mode, &temp_path));
  if (fd.get() < 0) return false;

  const auto fail = [&temp_path]() {
    const int saved = errno;
    unlink(temp_path.c_str());
    errno = saved;
    return false;
  };
  // The umask may have cleared bits the old file had.
  if (replaces_file && fchmod(fd.get(), mode) != 0) return fail();
  for (std::string_view piece : pieces) {
    if (!WriteAll(fd.get(), piece)) return fail();
  }
  if (fsync(fd.get()) != 0) return fail();
  if (!fd.Close()) return fail();
  if (!RenameFile(temp_path, path)) return fail();
  // The new file is in place; only its durability is left to ensure.
  return SyncFolderOf(path);
}

}  // namespace internal
}  // namespace orvane
