// Tests on file-system paths and the splitting of path strings.
//
// The type tests look at the path itself with lstat, so a symbolic link is not
// followed unless a function says so. No function throws an orvane::Error,
// logs, or keeps state; each failure of a system or platform call is the
// answer false, with errno as that call left it (a missing file leaves
// ENOENT). File-system answers can change between two calls.
#ifndef ORVANE_COMMON_FILE_H_
#define ORVANE_COMMON_FILE_H_

#include <dirent.h>
#include <sys/types.h>

#include <string>

#include "orvane/common/export.h"

// Directory entries and file status use their large-file layouts; a consumer
// built without 64-bit offsets would disagree with the library about them.
static_assert(sizeof(off_t) == 8, "build with -D_FILE_OFFSET_BITS=64");

namespace orvane {

// True when `path` itself is a regular file (a link to one gives false).
ORVANE_EXPORT bool IsFileExist(const std::string& path);

// True when `path` is a directory. With `follow`, a symbolic link is followed
// link by link, each target taken as a path of its own (a relative target is
// relative to the current directory, as any relative path). A chain longer
// than kMaxFollowedLinks links, a loop included, gives false.
ORVANE_EXPORT bool IsDirExist(const std::string& path, bool follow);
constexpr int kMaxFollowedLinks = 40;

// True when the directory entry `entry`, whose own path is `path`, is a
// directory. DT_LNK gives false even for a link to a directory; DT_UNKNOWN
// falls back to lstat of `path`.
ORVANE_EXPORT bool IsDirentDir(const dirent& entry, const std::string& path);

// True when the ACL grants the effective identity at least one of the bits of
// `perm` (read 4, write 2, execute 1) on `path`; `perm` 0 gives false.
ORVANE_EXPORT bool CheckACLPerm(const std::string& path, int perm);

// True when `path` is the root of a mount.
ORVANE_EXPORT bool IsMountPoint(const std::string& path);

// True when `str` begins with `prefix`; an empty prefix always matches.
ORVANE_EXPORT bool StringStartWith(const std::string& str, const std::string& prefix) noexcept;

// The part after the last '/', or `path` itself when it has none.
ORVANE_EXPORT std::string Basename(const std::string& path);

// The part before the last '/' ("" when that is the first character), or
// `path` itself when it has none.
ORVANE_EXPORT std::string Dirname(const std::string& path);

// The part of Basename(path) after its last '.', or "" when it has none;
// with `lower`, each byte passes through tolower.
ORVANE_EXPORT std::string GetFileExtension(const std::string& path, bool lower);

}  // namespace orvane

#endif  // ORVANE_COMMON_FILE_H_
