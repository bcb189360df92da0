/*
 * Reads, writes and lists files for test code, reporting failure through the return value and
 * errno.
 */
#include "support/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "orvane/common/file_io.h"

namespace orvane {
namespace test {

bool ReadFile(const std::string& path, std::string* text) {
  internal::ScopedFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  // Cleared only after the open succeeded, so a file that cannot be opened leaves `*text` as it
  // was.
  text->clear();
  return internal::ReadAll(fd.get(), text);
}

bool WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  internal::ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return false;
  if (!internal::WriteAll(fd.get(), text)) return false;
  // Closed by hand rather than by the destructor, so that an error at close reaches the caller.
  return fd.Close();
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names) {
  names->clear();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return false;
  // readdir returns null both at the end and on an error; only errno, zeroed beforehand, tells
  // them apart.
  errno = 0;
  // readdir is safe on a stream of its own (readdir_r is deprecated).
  // cppcheck-suppress readdirCalled
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  int error = errno;
  if (closedir(dir) != 0 && error == 0) error = errno;
  std::sort(names->begin(), names->end());
  // Put back last, since closedir and the sort may have changed it; the first error wins over one
  // from closedir.
  errno = error;
  return error == 0;
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace test
}  // namespace orvane
