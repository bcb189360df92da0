// Whole-file reads and writes for test code (tests, the demo, the benchmark),
// over the library's own file layer. Each answers false with errno set.
#ifndef ORVANE_TESTS_SUPPORT_FILES_H_
#define ORVANE_TESTS_SUPPORT_FILES_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane {
namespace test {

// The whole content of the file `path` into `*text`. Unlike the library's
// read, links are followed and any readable file will do (/proc, a device).
bool ReadFile(const std::string& path, std::string* text);

// Creates or truncates `path` and writes `text`, in place and not atomically
// (a fixture may need exactly that file); a new file gets `mode` less the
// umask.
bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644);

// The names in `folder` but "." and "..", sorted, into `*names`; false also
// when the folder stream does not close. For code without GoogleTest and a
// folder that may be missing; a test that needs the listing takes
// FolderNames (support/fixtures.h), which fails it instead.
bool ListFolder(const std::string& folder, std::vector<std::string>* names);

// "what: strerror(errno)".
std::string ErrnoText(const std::string& what);

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_FILES_H_
