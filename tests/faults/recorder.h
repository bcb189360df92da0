// Records the file-system operations that the armed thread makes in one
// folder, for the power-loss test (power_loss_test.cc): which files are
// created or opened for writing there (named or unnamed, each given an
// identity that its descriptors share), what is written to them (offset and
// bytes), which are synced, and which names are linked, renamed and removed,
// and when the folder itself is synced.
//
// A name is kept as its base name within the folder, whether the call gave
// it as a path (from the current folder or absolute) or relative to a
// descriptor of the folder; calls about other folders are not recorded. Only
// calls that succeeded are recorded. The hooks are called by the interposed
// libc calls (interpose.cc), which is compiled without 64-bit file offsets:
// nothing here depends on their size.
#ifndef ORVANE_TESTS_FAULTS_RECORDER_H_
#define ORVANE_TESTS_FAULTS_RECORDER_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {
namespace faults {

// One recorded operation.
struct FileOp {
  enum class Kind {
    kOpen,        // `file` opened for writing: `name` ("" for an unnamed file)
    kWrite,       // `data` written to `file` at `offset`
    kSync,        // fsync or fdatasync of `file`
    kLink,        // `file` (or, when -1, the file named `name`) linked as `to`
    kRename,      // `name` renamed to `to`
    kUnlink,      // `name` removed
    kSyncFolder,  // fsync or fdatasync of the folder
  };
  Kind kind = Kind::kOpen;
  int file = -1;  // identities count from 0, in the order of their opens
  std::string name;
  std::string to;
  std::uint64_t offset = 0;
  std::string data;
  bool create = false;     // kOpen: O_CREAT or O_TMPFILE
  bool exclusive = false;  // kOpen: O_EXCL or O_TMPFILE: the file is new
  bool truncate = false;   // kOpen: O_TRUNC
};

// One line for a message: "write #1 at 0, 14123 bytes".
std::string Describe(const FileOp& op);

// Starts recording the calling thread's operations in `folder` (an absolute
// path), forgetting any earlier record. Returns false when `folder` cannot be
// examined (errno set).
bool StartRecording(const std::string& folder);
// Stops recording and returns what was recorded, in order.
std::vector<FileOp> StopRecording();

// The hooks. Each returns its `result` argument unchanged (so that a wrapper
// can return through it), records nothing unless the call succeeded and the
// calling thread records, and keeps errno as it was.
int RecordOpen(int dir, const char* path, int flags, int result);
ssize_t RecordWrite(int fd, const void* buf, ssize_t result);
int RecordSync(int fd, int result);  // fsync and fdatasync
int RecordLink(int from_dir, const char* from, int to_dir, const char* to, int flags, int result);
int RecordRename(int from_dir, const char* from, int to_dir, const char* to, int result);
int RecordUnlink(int dir, const char* path, int result);
// Before close: the descriptor no longer names its file.
void RecordClose(int fd);

}  // namespace faults
}  // namespace orvane

#endif  // ORVANE_TESTS_FAULTS_RECORDER_H_
