#include "faults/recorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvane {
namespace faults {
namespace {

// libc's fstat and fstatat, not this program's interposed ones, which would
// count (and could fail) as calls of the code under test.
int RealFstat(int fd, struct stat64* st) {
  using Fn = int (*)(int, struct stat64*);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fstat64"));
  return next(fd, st);
}
int RealFstatAt(int dir, const char* path, struct stat64* st) {
  using Fn = int (*)(int, const char*, struct stat64*, int);
  static const Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "fstatat64"));
  return next(dir, path, st, 0);
}

// Only the recording thread records, and never from inside a hook.
thread_local bool recording = false;
thread_local bool in_hook = false;

// The recording's state; touched by the recording thread only.
struct Record {
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
  std::vector<FileOp> ops;
  std::map<int, int> files;  // descriptor -> identity
  int next_file = 0;
};
Record& TheRecord() {
  static Record* record = new Record();  // never destroyed: hooks may run at exit
  return *record;
}

// Marks the calling thread inside a hook and keeps errno, for the hook's
// scope; active() is false when it is not to record.
class Hook {
 public:
  Hook() : active_(recording && !in_hook), saved_errno_(errno) {
    if (active_) in_hook = true;
  }
  ~Hook() {
    if (active_) in_hook = false;
    errno = saved_errno_;
  }
  Hook(const Hook&) = delete;
  Hook& operator=(const Hook&) = delete;
  bool active() const { return active_; }

 private:
  const bool active_;
  const int saved_errno_;
};

bool IsFolder(const struct stat64& st) {
  const Record& record = TheRecord();
  return S_ISDIR(st.st_mode) && st.st_dev == record.folder_dev && st.st_ino == record.folder_ino;
}

// True when `path` (from `dir`) names the recorded folder itself.
bool NamesFolder(int dir, const char* path) {
  struct stat64 st;
  return RealFstatAt(dir, path, &st) == 0 && IsFolder(st);
}

// The base name of `path` (from `dir`) when its folder is the recorded one.
bool BaseInFolder(int dir, const char* path, std::string* base) {
  if (path == nullptr || *path == '\0') return false;
  const std::string text(path);
  const size_t slash = text.rfind('/');
  std::string folder = ".";
  if (slash != std::string::npos) folder = slash == 0 ? "/" : text.substr(0, slash);
  *base = slash == std::string::npos ? text : text.substr(slash + 1);
  return !base->empty() && NamesFolder(dir, folder.c_str());
}

// The identity of the file that `fd` writes; -1 when none is recorded.
int FileOf(int fd) {
  const std::map<int, int>& files = TheRecord().files;
  const auto it = files.find(fd);
  return it == files.end() ? -1 : it->second;
}

void Add(FileOp op) { TheRecord().ops.push_back(std::move(op)); }

}  // namespace

std::string Describe(const FileOp& op) {
  const std::string file = "#" + std::to_string(op.file);
  switch (op.kind) {
    case FileOp::Kind::kOpen:
      return "open " + file + (op.name.empty() ? " unnamed" : " as " + op.name) +
             (op.create ? " create" : "") + (op.exclusive ? " exclusive" : "") +
             (op.truncate ? " truncate" : "");
    case FileOp::Kind::kWrite:
      return "write " + file + " at " + std::to_string(op.offset) + ", " +
             std::to_string(op.data.size()) + " bytes";
    case FileOp::Kind::kSync:
      return "fsync " + file;
    case FileOp::Kind::kLink:
      return "link " +
             (op.file >= 0      ? file
              : op.name.empty() ? "(unknown)"
                                : op.name) +
             " as " + op.to;
    case FileOp::Kind::kRename:
      return "rename " + (op.name.empty() ? "(from elsewhere)" : op.name) + " to " + op.to;
    case FileOp::Kind::kUnlink:
      return "unlink " + op.name;
    case FileOp::Kind::kSyncFolder:
      return "fsync folder";
  }
  return "?";
}

bool StartRecording(const std::string& folder) {
  struct stat64 st;
  if (RealFstatAt(AT_FDCWD, folder.c_str(), &st) != 0) return false;
  Record& record = TheRecord();
  record = Record();
  record.folder_dev = st.st_dev;
  record.folder_ino = st.st_ino;
  recording = true;
  return true;
}

std::vector<FileOp> StopRecording() {
  recording = false;
  Record& record = TheRecord();
  std::vector<FileOp> ops = std::move(record.ops);
  record = Record();
  return ops;
}

int RecordOpen(int dir, const char* path, int flags, int result) {
  const Hook hook;
  if (!hook.active() || result < 0) return result;
  Record& record = TheRecord();
  record.files.erase(result);  // a descriptor number may come back for another file
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  const bool creates = unnamed || (flags & O_CREAT) != 0;
  if (!creates && (flags & O_ACCMODE) == O_RDONLY) return result;
  FileOp op;
  op.kind = FileOp::Kind::kOpen;
  if (unnamed ? !NamesFolder(dir, path) : !BaseInFolder(dir, path, &op.name)) return result;
  struct stat64 st;
  if (RealFstat(result, &st) != 0 || !S_ISREG(st.st_mode)) return result;
  op.file = record.next_file++;
  op.create = creates;
  op.exclusive = unnamed || (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL);
  op.truncate = (flags & O_TRUNC) != 0;
  record.files[result] = op.file;
  Add(std::move(op));
  return result;
}

ssize_t RecordWrite(int fd, const void* buf, ssize_t result) {
  const Hook hook;
  if (!hook.active() || result <= 0) return result;
  const int file = FileOf(fd);
  if (file < 0) return result;
  const off_t end = lseek(fd, 0, SEEK_CUR);  // past what was written, append or not
  if (end < result) return result;
  FileOp op;
  op.kind = FileOp::Kind::kWrite;
  op.file = file;
  op.offset = static_cast<std::uint64_t>(end - result);
  op.data.assign(static_cast<const char*>(buf), static_cast<size_t>(result));
  Add(std::move(op));
  return result;
}

int RecordSync(int fd, int result) {
  const Hook hook;
  if (!hook.active() || result != 0) return result;
  FileOp op;
  struct stat64 st;
  if (RealFstat(fd, &st) == 0 && IsFolder(st)) {
    op.kind = FileOp::Kind::kSyncFolder;
  } else if ((op.file = FileOf(fd)) >= 0) {
    op.kind = FileOp::Kind::kSync;
  } else {
    return result;
  }
  Add(std::move(op));
  return result;
}

int RecordLink(int from_dir, const char* from, int to_dir, const char* to, int flags, int result) {
  const Hook hook;
  if (!hook.active() || result != 0) return result;
  FileOp op;
  op.kind = FileOp::Kind::kLink;
  if (!BaseInFolder(to_dir, to, &op.to)) return result;
  static const char kProcFd[] = "/proc/self/fd/";
  if ((flags & AT_EMPTY_PATH) != 0 && from != nullptr && *from == '\0') {
    op.file = FileOf(from_dir);
  } else if ((flags & AT_SYMLINK_FOLLOW) != 0 && from != nullptr &&
             std::strncmp(from, kProcFd, sizeof(kProcFd) - 1) == 0) {
    op.file = FileOf(std::atoi(from + sizeof(kProcFd) - 1));
  } else if (!BaseInFolder(from_dir, from, &op.name)) {
    op.name.clear();  // from another folder: the model cannot know that file
  }
  Add(std::move(op));
  return result;
}

int RecordRename(int from_dir, const char* from, int to_dir, const char* to, int result) {
  const Hook hook;
  if (!hook.active() || result != 0) return result;
  FileOp op;
  const bool from_here = BaseInFolder(from_dir, from, &op.name);
  const bool to_here = BaseInFolder(to_dir, to, &op.to);
  if (!from_here && !to_here) return result;
  if (!to_here) {
    op.kind = FileOp::Kind::kUnlink;  // moved out: gone from the folder
  } else {
    op.kind = FileOp::Kind::kRename;
    if (!from_here) op.name.clear();
  }
  Add(std::move(op));
  return result;
}

int RecordUnlink(int dir, const char* path, int result) {
  const Hook hook;
  if (!hook.active() || result != 0) return result;
  FileOp op;
  op.kind = FileOp::Kind::kUnlink;
  if (!BaseInFolder(dir, path, &op.name)) return result;
  Add(std::move(op));
  return result;
}

void RecordClose(int fd) {
  const Hook hook;
  if (hook.active()) TheRecord().files.erase(fd);
}

}  // namespace faults
}  // namespace orvane
