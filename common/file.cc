/*
 * Answers questions about paths: what kind of file is there, what access is granted, and how the
 * name splits at its last slash or dot. The type checks rest on LstatMode, which looks at a link
 * itself and not at its target, so a link is no directory unless IsDirExist is told to follow it.
 * A failed system call gives false.
 */
#include "orvane/common/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "orvane/platform/platform.h"

namespace orvane {
namespace {

bool LstatMode(const std::string& path, mode_t& mode) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return false;
  mode = st.st_mode;
  return true;
}

}  // namespace

bool IsFileExist(const std::string& path) {
  mode_t mode = 0;
  return LstatMode(path, mode) && S_ISREG(mode);
}

bool IsDirExist(const std::string& path, bool follow) {
  std::string current = path;
  for (int links = 0;; ++links) {
    mode_t mode = 0;
    if (!LstatMode(current, mode)) return false;
    if (S_ISDIR(mode)) return true;
    // Counting the links followed ends a cycle such as a -> b -> a, which would otherwise loop
    // forever.
    if (!follow || !S_ISLNK(mode) || links == kMaxFollowedLinks) return false;
    char target[4096];
    const ssize_t length = readlink(current.c_str(), target, sizeof(target));
    // A target that fills the buffer may have been cut short.
    if (length < 0 || static_cast<size_t>(length) == sizeof(target)) return false;
    current.assign(target, static_cast<size_t>(length));
  }
}

bool IsDirentDir(const dirent& entry, const std::string& path) {
  if (entry.d_type == DT_DIR) return true;
  // Some file systems leave the type unknown; only then is the cost of an lstat paid, and only
  // then is `path` used.
  if (entry.d_type != DT_UNKNOWN) return false;
  mode_t mode = 0;
  return LstatMode(path, mode) && S_ISDIR(mode);
}

bool CheckACLPerm(const std::string& path, int perm) {
  int granted = 0;
  if (QUENACLPermGet(path.c_str(), &granted) < 0) return false;
  // One shared bit is enough: asking for 6 where 4 is granted gives true, while asking for 0 gives
  // false.
  return (perm & granted) != 0;
}

bool IsMountPoint(const std::string& path) { return QUENFSDirIsMntPoint(path.c_str()) > 0; }

bool StringStartWith(const std::string& str, const std::string& prefix) noexcept {
  return str.size() >= prefix.size() && str.compare(0, prefix.size(), prefix) == 0;
}

std::string Basename(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Dirname(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string GetFileExtension(const std::string& path, bool lower) {
  // Cutting the folders off first keeps their dots out: "/a.b/c" has no extension, and "x.tar.GZ"
  // gives "GZ", or "gz" when lowered.
  const std::string base = Basename(path);
  const size_t dot = base.rfind('.');
  std::string extension = dot == std::string::npos ? std::string() : base.substr(dot + 1);
  if (lower) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // become.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return extension;
}

}  // namespace orvane
