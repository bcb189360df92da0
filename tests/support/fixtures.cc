/*
 * Wraps file system and mount calls so that each gives a gtest result naming the step and the
 * system error. Nearly all of them end in Done, which turns a success flag and the current errno
 * into that result. EmptyFolder builds on RemoveTree, and both it and FolderNames take their names
 * from ListFolder.
 */
#include "support/fixtures.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "orvane/common/file_io.h"
#include "support/files.h"

namespace orvane {
namespace test {
namespace {

::testing::AssertionResult Done(bool ok, const std::string& what) {
  // On failure the text is made from errno as it stands, so a caller must make no other system
  // call between the failing one and this.
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << ErrnoText(what);
}

// FTW_DP marks a folder whose content was already visited, so rmdir finds it empty; other entries
// are unlinked. The -1 stops the walk at the first failure, with errno still set for Done.
int RemoveEntry(const char* path, const struct stat*, int type, FTW*) {
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}

}  // namespace

::testing::AssertionResult MakeFolder(const std::string& path, mode_t mode) {
  return Done(mkdir(path.c_str(), mode) == 0, "mkdir " + path);
}

::testing::AssertionResult EnsureFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Done(false, "mkdir " + path);
  // mkdir applies the umask and chmod does not: 0777 under umask 022 would otherwise end as 0755.
  // It also corrects the mode of a folder that was there before.
  return SetMode(path, mode);
}

::testing::AssertionResult MakeSymlink(const std::string& target, const std::string& path) {
  return Done(symlink(target.c_str(), path.c_str()) == 0, "symlink " + path + " -> " + target);
}

::testing::AssertionResult MakeFifo(const std::string& path, mode_t mode) {
  return Done(mkfifo(path.c_str(), mode) == 0, "mkfifo " + path);
}

::testing::AssertionResult SetMode(const std::string& path, mode_t mode) {
  return Done(chmod(path.c_str(), mode) == 0, "chmod " + path);
}

::testing::AssertionResult RemoveTree(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling link still counts as present and gets removed.
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return ::testing::AssertionSuccess();
  // Depth first, links not followed, other file systems not entered.
  constexpr int kOpenFolders = 16;
  // kOpenFolders limits the descriptors nftw holds at once, not the depth of the tree. A tmpfs
  // mounted inside is skipped, and its parent's rmdir then fails, so UnmountAll has to come first.
  return Done(nftw(path.c_str(), RemoveEntry, kOpenFolders, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) == 0,
              "remove " + path);
}

::testing::AssertionResult EmptyFolder(const std::string& path) {
  std::vector<std::string> names;
  if (!ListFolder(path, &names)) return Done(false, "list " + path);
  for (const std::string& name : names) {
    ::testing::AssertionResult removed = RemoveTree(path + "/" + name);
    if (!removed) return removed;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult MountTmpfs(const std::string& path, const std::string& options) {
  return Done(mount("none", path.c_str(), "tmpfs", 0, options.c_str()) == 0,
              "mount tmpfs (" + options + ") on " + path);
}

::testing::AssertionResult BindReadOnly(const std::string& path) {
  // A bind mount takes its flags only when remounted.
  if (mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return Done(false, "bind " + path);
  }
  // MS_BIND confines the change to this mount; without it the remount would apply to the
  // underlying file system.
  return Done(mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0,
              "remount read-only " + path);
}

::testing::AssertionResult UnmountAll(const std::string& path) {
  // Each call takes off the topmost mount: with two stacked, two calls succeed and the third ends
  // the loop with EINVAL. A busy mount ends it with EBUSY, which is a failure.
  while (umount2(path.c_str(), 0) == 0) {
  }
  // EINVAL: no mount at `path` (any more); ENOENT: no `path`.
  return Done(errno == EINVAL || errno == ENOENT, "umount " + path);
}

::testing::AssertionResult FillFileSystem(const std::string& path) {
  internal::ScopedFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Done(false, "open " + path);
  const std::string zeros(4096, '\0');
  while (internal::WriteAll(fd.get(), zeros)) {
  }
  // The loop ends only on a failed write, and a full file system is the one expected reason.
  if (errno != ENOSPC) return Done(false, "write " + path);
  (void)fd.Close();
  return ::testing::AssertionSuccess();
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (!ListFolder(folder, &names)) ADD_FAILURE() << ErrnoText("list " + folder);
  return names;
}

}  // namespace test
}  // namespace orvane
