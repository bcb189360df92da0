// Scenes in the sandbox's file system, made in C++ rather than by the shell:
// each step either happens or says why not. Each returns a gtest assertion
// result, so a test states what the step is for:
//   ASSERT_TRUE(test::MakeSymlink("Orvane", "/var/packages/Orvane"));
// and a failure names the call, the path and the system error.
#ifndef ORVANE_TESTS_SUPPORT_FIXTURES_H_
#define ORVANE_TESTS_SUPPORT_FIXTURES_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane {
namespace test {

// A new folder `path` (it must not exist), mode `mode` less the umask.
::testing::AssertionResult MakeFolder(const std::string& path, mode_t mode = 0755);
// The folder `path`, made when missing, with exactly the permission bits
// `mode`.
::testing::AssertionResult EnsureFolder(const std::string& path, mode_t mode = 0755);
// A new symbolic link `path` to `target`, which need not exist.
::testing::AssertionResult MakeSymlink(const std::string& target, const std::string& path);
// A new FIFO `path`, mode `mode` less the umask.
::testing::AssertionResult MakeFifo(const std::string& path, mode_t mode = 0644);
// Sets the permission bits of `path` (links followed).
::testing::AssertionResult SetMode(const std::string& path, mode_t mode);

// Removes `path` and, for a folder, all below it, without following links and
// without crossing into other mounts' content; nothing at `path` is success.
::testing::AssertionResult RemoveTree(const std::string& path);
// Removes all below the folder `path` (as RemoveTree), which stays.
::testing::AssertionResult EmptyFolder(const std::string& path);

// A tmpfs mounted over the folder `path` with `options` ("size=12k").
::testing::AssertionResult MountTmpfs(const std::string& path, const std::string& options);
// The folder `path` bound over itself read-only: its files stay readable,
// nothing in it can be created, changed or removed.
::testing::AssertionResult BindReadOnly(const std::string& path);
// Unmounts every mount stacked on `path`; none is success.
::testing::AssertionResult UnmountAll(const std::string& path);
// Appends zeros to the file `path` (created when missing) until its file
// system has no room left.
::testing::AssertionResult FillFileSystem(const std::string& path);

// The names in `folder` but "." and "..", sorted. A folder that cannot be
// read fails the current test and gives none.
std::vector<std::string> FolderNames(const std::string& folder);

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_FIXTURES_H_
