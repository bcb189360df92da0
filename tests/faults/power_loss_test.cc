// Power cuts at every point of one Save. The interposer records the Save's
// file-system operations on the real record file (recorder.h); a model of
// what a power cut may leave gives every state that each point allows; each
// state is laid out in the record file's folder and loaded, then saved over,
// by a fresh registry in a child process. As root in the test sandbox.
//
// The model, after a power cut:
// - a file holds what its last fsync covered, or more of what was written to
//   it since: cut at any 4 KiB boundary past the synced part, or all of it;
// - of the folder's changes since its last fsync (names created, linked,
//   renamed, removed), any prefix holds: each one or not, in order;
// - whatever was synced before the Save holds, the old record file with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "faults/interpose.h"
#include "faults/recorder.h"
#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"
#include "support/child.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace {

using collector::Collector;
using faults::FileOp;

using test::kRecordFolder;
using test::kRecordPath;
constexpr char kRecordName[] = "search.data";
constexpr size_t kPage = 4096;
// Old records 1..kOldRecords; the save adds kAddedRecords more, so that both
// files span several pages.
constexpr unsigned int kOldRecords = 300;
constexpr unsigned int kAddedRecords = 150;
// The user whose query the child records before it saves.
constexpr unsigned int kProbeUid = 99999;

using Entries = std::map<std::string, int>;  // name -> file

// One change of the folder's entries.
struct FolderChange {
  enum class Kind { kAdd, kRename, kRemove };
  Kind kind;
  std::string name;
  std::string to;  // kRename
  int file = -1;   // kAdd
};

// False when `change` does not apply (a name it needs is missing).
bool ApplyChange(const FolderChange& change, Entries* entries) {
  switch (change.kind) {
    case FolderChange::Kind::kAdd:
      return entries->emplace(change.name, change.file).second;
    case FolderChange::Kind::kRename: {
      const auto from = entries->find(change.name);
      if (from == entries->end()) return false;
      const int file = from->second;
      entries->erase(from);
      (*entries)[change.to] = file;
      return true;
    }
    case FolderChange::Kind::kRemove:
      return entries->erase(change.name) == 1;
  }
  return false;
}

// What a power cut left in the folder.
struct State {
  Entries entries;
  std::map<int, std::string> contents;  // of each file with a name

  std::string Describe() const {
    std::string text;
    for (const auto& [name, file] : entries) {
      if (!text.empty()) text += ", ";
      text += name + " (" + std::to_string(contents.at(file).size()) + " bytes)";
    }
    return text.empty() ? "empty folder" : text;
  }
};

// The folder and its files as the process sees them and as a power cut may
// leave them.
class Model {
 public:
  explicit Model(const std::string& old_text) {
    files_.push_back({old_text, old_text});
    now_[kRecordName] = 0;
    durable_ = now_;
  }

  // Applies one recorded operation; false with `*error` set when it is not
  // one the model knows (the model would then prove nothing).
  bool Apply(const FileOp& op, std::string* error) {
    switch (op.kind) {
      case FileOp::Kind::kOpen:
        return Open(op, error);
      case FileOp::Kind::kWrite: {
        File* file = FileOf(op.file, error);
        if (file == nullptr) return false;
        std::string& bytes = file->written;
        // The files of one Save are small: their offsets fit in memory.
        const size_t offset = static_cast<size_t>(op.offset);
        if (bytes.size() < offset + op.data.size()) bytes.resize(offset + op.data.size());
        bytes.replace(offset, op.data.size(), op.data);
        return true;
      }
      case FileOp::Kind::kSync: {
        File* file = FileOf(op.file, error);
        if (file == nullptr) return false;
        file->durable = file->written;
        return true;
      }
      case FileOp::Kind::kLink: {
        int file = -1;
        if (op.file >= 0) {
          if (FileOf(op.file, error) == nullptr) return false;
          file = identities_.at(op.file);
        } else if (const auto named = now_.find(op.name); named != now_.end()) {
          file = named->second;
        } else {
          *error = "a link from an unknown file";
          return false;
        }
        return Change({FolderChange::Kind::kAdd, op.to, "", file}, error);
      }
      case FileOp::Kind::kRename:
        return Change({FolderChange::Kind::kRename, op.name, op.to, -1}, error);
      case FileOp::Kind::kUnlink:
        return Change({FolderChange::Kind::kRemove, op.name, "", -1}, error);
      case FileOp::Kind::kSyncFolder:
        durable_ = now_;
        pending_.clear();
        return true;
    }
    *error = "an unknown operation";
    return false;
  }

  // Every state a power cut may leave now, each once.
  std::vector<State> CrashStates() const {
    std::vector<State> states;
    std::set<std::vector<std::pair<std::string, std::string>>> seen;
    Entries entries = durable_;
    for (size_t kept = 0;; ++kept) {
      AddStates(entries, &states, &seen);
      if (kept == pending_.size()) break;
      (void)ApplyChange(pending_[kept], &entries);  // applied to `now_` in this order
    }
    return states;
  }

 private:
  struct File {
    std::string durable;  // what its last fsync covered
    std::string written;  // what the process sees
  };

  bool Open(const FileOp& op, std::string* error) {
    int file = -1;
    if (const auto named = now_.find(op.name); !op.name.empty() && named != now_.end()) {
      if (op.exclusive) {
        *error = "an exclusive open of the existing " + op.name;
        return false;
      }
      file = named->second;
      if (op.truncate) files_[static_cast<size_t>(file)].written.clear();
    } else if (!op.name.empty() && !op.create) {
      *error = "an open of the missing " + op.name;
      return false;
    } else {
      file = static_cast<int>(files_.size());
      files_.push_back({});
      if (!op.name.empty() && !Change({FolderChange::Kind::kAdd, op.name, "", file}, error)) {
        return false;
      }
    }
    identities_[op.file] = file;
    return true;
  }

  File* FileOf(int identity, std::string* error) {
    const auto it = identities_.find(identity);
    if (it == identities_.end()) {
      *error = "a descriptor of an unknown file";
      return nullptr;
    }
    return &files_[static_cast<size_t>(it->second)];
  }

  bool Change(const FolderChange& change, std::string* error) {
    if (!ApplyChange(change, &now_)) {
      *error = "a folder change that cannot apply";
      return false;
    }
    pending_.push_back(change);
    return true;
  }

  // What a power cut may leave of one file: the synced part, then the
  // written bytes cut at each page boundary past it, then all of them.
  std::vector<std::string> Cuts(const File& file) const {
    std::vector<std::string> cuts{file.durable};
    if (file.written == file.durable) return cuts;
    for (size_t end = (file.durable.size() / kPage + 1) * kPage; end < file.written.size();
         end += kPage) {
      cuts.push_back(file.written.substr(0, end));
    }
    cuts.push_back(file.written);
    return cuts;
  }

  // Adds the states of the folder `entries`: every combination of its
  // files' cuts.
  void AddStates(const Entries& entries, std::vector<State>* states,
                 std::set<std::vector<std::pair<std::string, std::string>>>* seen) const {
    std::vector<int> files;
    for (const auto& entry : entries) files.push_back(entry.second);
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    std::vector<State> partial{State{entries, {}}};
    for (int file : files) {
      std::vector<State> next;
      for (const State& state : partial) {
        for (const std::string& cut : Cuts(files_[static_cast<size_t>(file)])) {
          State more = state;
          more.contents[file] = cut;
          next.push_back(std::move(more));
        }
      }
      partial = std::move(next);
    }
    for (State& state : partial) {
      std::vector<std::pair<std::string, std::string>> key;
      for (const auto& [name, file] : state.entries) key.emplace_back(name, state.contents[file]);
      if (seen->insert(std::move(key)).second) states->push_back(std::move(state));
    }
  }

  std::vector<File> files_;
  std::map<int, int> identities_;  // the recorder's identity -> file
  Entries now_;
  Entries durable_;
  std::vector<FolderChange> pending_;  // since the folder's last fsync, in order
};

// How a fresh registry met a state.
enum class Seen { kOld, kNew, kBroken };
struct Verdict {
  Seen seen = Seen::kBroken;
  std::string why;  // kBroken
};

// In a child: loads the registry, which must hold the old or the new records
// ("old" or "new"); records a query, saves, and loads again, which must give
// what was saved. Anything else: the reason.
std::string LoadAndSave(const std::string& old_dump, const std::string& new_dump) {
  std::string why;
  try {
    Collector loaded;
    const std::string dump = JsonToString(loaded.Dump());
    if (dump != old_dump && dump != new_dump) {
      why = "loaded " + std::to_string(loaded.Dump().size()) + " records, neither old nor new";
    } else {
      loaded.RecordQuery(kProbeUid, Json::Value());
      loaded.Save();
      if (JsonToString(Collector().Dump()) != JsonToString(loaded.Dump())) {
        why = "a fresh load after the save differs from what was saved";
      } else {
        return dump == old_dump ? "old" : "new";
      }
    }
  } catch (const Error& e) {
    why = "error " + std::to_string(e.code()) + ": " + e.what();
  } catch (const std::exception& e) {
    why = std::string("exception: ") + e.what();
  }
  return why;
}

class PowerLoss : public test::SandboxTest {
 protected:
  void SetUp() override {
    test::SandboxTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    MakeRecordFolder();
    Json::Value old_records(Json::arrayValue);
    for (unsigned int uid = 1; uid <= kOldRecords; ++uid) {
      Json::Value record;
      record["uid"] = uid;
      record["search_count"] = (uid * 37) % 1000;
      old_records.append(record);
    }
    old_text_ = JsonToString(old_records) + "\n";
  }
  void TearDown() override {
    faults::SetRefuseTmpfile(false);
    test::SandboxTest::TearDown();
  }

  // The operations of one Save of more records over the old file, written
  // and synced before.
  std::vector<FileOp> RecordSave(bool refuse_tmpfile) {
    EXPECT_TRUE(test::EmptyFolder(kRecordFolder));
    PutFile(kRecordPath, old_text_);
    SyncPath(kRecordPath.c_str(), O_RDONLY);
    SyncPath(kRecordFolder, O_RDONLY | O_DIRECTORY);
    std::optional<Collector> registry;
    try {
      registry.emplace();
      old_dump_ = JsonToString(registry->Dump());
      for (unsigned int uid = 1; uid <= kOldRecords + kAddedRecords; uid += 2) {
        registry->RecordQuery(uid, Json::Value());
      }
      new_dump_ = JsonToString(registry->Dump());
    } catch (const std::exception& e) {
      ADD_FAILURE() << "preparing the registry: " << e.what();
      return {};
    }
    EXPECT_GT(new_dump_.size(), 2 * kPage) << "the new file must span more than two pages";
    faults::SetRefuseTmpfile(refuse_tmpfile);
    EXPECT_TRUE(faults::StartRecording(kRecordFolder))
        << test::ErrnoText("stat " + std::string(kRecordFolder));
    try {
      registry->Save();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the recorded save failed: " << e.what();
    }
    std::vector<FileOp> ops = faults::StopRecording();
    EXPECT_EQ(FileText(kRecordPath), new_dump_ + "\n");
    return ops;
  }

  struct Figures {
    int states = 0;
    int held = 0;
    std::string first_broken;
  };

  // Every state of every point of `ops` (after none, one, ..., all of
  // them), each judged: old or new records, and the new only once the Save
  // has returned (after the last). `report` fails the test for each broken
  // state.
  Figures CheckStates(const std::vector<FileOp>& ops, bool report) {
    Figures figures;
    Model model(old_text_);
    // An unnamed new file gets a name only once its data is synced: until
    // then no state may hold any name but the record file's.
    size_t unnamed_synced = 0;  // the point after which names may appear
    const auto unnamed = std::find_if(ops.begin(), ops.end(), [](const FileOp& op) {
      return op.kind == FileOp::Kind::kOpen && op.name.empty();
    });
    if (unnamed != ops.end()) {
      const auto sync = std::find_if(unnamed, ops.end(), [&unnamed](const FileOp& op) {
        return op.kind == FileOp::Kind::kSync && op.file == unnamed->file;
      });
      if (sync != ops.end()) unnamed_synced = static_cast<size_t>(sync - ops.begin()) + 1;
    }
    for (size_t point = 0; point <= ops.size(); ++point) {
      std::string error;
      if (point > 0 && !model.Apply(ops[point - 1], &error)) {
        ADD_FAILURE() << "operation " << point << " (" << faults::Describe(ops[point - 1])
                      << "): " << error << "\n"
                      << Trace(ops);
        return figures;
      }
      const bool acknowledged = point == ops.size();
      for (const State& state : model.CrashStates()) {
        ++figures.states;
        const Verdict verdict = LoadState(state);
        std::string broken = verdict.why;
        if (verdict.seen == Seen::kOld && acknowledged) {
          broken = "the old records after the save returned";
        }
        if (point < unnamed_synced &&
            !(state.entries.size() == 1 && state.entries.begin()->first == kRecordName)) {
          broken += "a new name before the unnamed file's data was synced; ";
        }
        if (broken.empty()) {
          ++figures.held;
          continue;
        }
        const std::string where = "after " + std::to_string(point) + " of " +
                                  std::to_string(ops.size()) + " operations" +
                                  (point > 0 ? " (" + faults::Describe(ops[point - 1]) + ")" : "") +
                                  ", " + state.Describe() + ": " + broken;
        if (figures.first_broken.empty()) figures.first_broken = where;
        if (report) ADD_FAILURE() << where << "\n" << Trace(ops);
      }
    }
    return figures;
  }

  // Lays `state` out in the folder and has a child load and save it.
  Verdict LoadState(const State& state) {
    EXPECT_TRUE(test::EmptyFolder(kRecordFolder));
    std::map<int, std::string> laid;  // file -> the path it was written at
    for (const auto& [name, file] : state.entries) {
      const std::string path = std::string(kRecordFolder) + "/" + name;
      if (const auto first = laid.find(file); first != laid.end()) {
        EXPECT_EQ(link(first->second.c_str(), path.c_str()), 0) << test::ErrnoText("link " + path);
      } else {
        PutFile(path, state.contents.at(file));
        laid[file] = path;
      }
    }
    const test::ChildResult child =
        test::RunInChild([this] { return LoadAndSave(old_dump_, new_dump_); });
    if (child.pid <= 0) return {Seen::kBroken, "no child: " + child.verdict};
    (void)test::DrainOwnLog();  // the child's failure lines
    const std::string verdict = test::VerdictOf(child);
    if (verdict == "old") return {Seen::kOld, ""};
    if (verdict == "new") return {Seen::kNew, ""};
    return {Seen::kBroken, verdict};
  }

  static void SyncPath(const char* path, int flags) {
    const int fd = open(path, flags | O_CLOEXEC);
    ASSERT_GE(fd, 0) << test::ErrnoText(std::string("open ") + path);
    EXPECT_EQ(fsync(fd), 0) << test::ErrnoText(std::string("fsync ") + path);
    close(fd);
  }

  static std::string Trace(const std::vector<FileOp>& ops) {
    std::string text = "recorded:";
    for (const FileOp& op : ops) text += "\n  " + faults::Describe(op);
    return text;
  }

  std::string old_text_;
  std::string old_dump_;
  std::string new_dump_;
};

struct SavePath {
  const char* name;
  bool refuse_tmpfile;
};
const SavePath kSavePaths[] = {{"unnamed new file", false}, {"named temporary", true}};

TEST_F(PowerLoss, EveryStateOfASaveHoldsTheOldOrTheNewRecords) {
  for (const SavePath& path : kSavePaths) {
    SCOPED_TRACE(path.name);
    const std::vector<FileOp> ops = RecordSave(path.refuse_tmpfile);
    ASSERT_FALSE(HasFatalFailure());
    const Figures figures = CheckStates(ops, true);
    std::printf(
        "[ figures  ] power loss, %s: %zu operations recorded, %d states generated, %d held\n",
        path.name, ops.size(), figures.states, figures.held);
    EXPECT_GT(figures.states, static_cast<int>(ops.size()));
    EXPECT_EQ(figures.held, figures.states);
  }
}

// The model sees a missing sync: the same trace without the file's fsync, or
// without the folder's, has states that break the rules.
TEST_F(PowerLoss, ASaveWithoutOneOfItsSyncsBreaksTheRules) {
  struct Dropped {
    const char* name;
    FileOp::Kind kind;
  };
  for (const SavePath& path : kSavePaths) {
    const std::vector<FileOp> ops = RecordSave(path.refuse_tmpfile);
    ASSERT_FALSE(HasFatalFailure());
    for (const Dropped& dropped : {Dropped{"file's fsync", FileOp::Kind::kSync},
                                   Dropped{"folder's fsync", FileOp::Kind::kSyncFolder}}) {
      SCOPED_TRACE(std::string(path.name) + ", without the " + dropped.name);
      std::vector<FileOp> without;
      std::copy_if(ops.begin(), ops.end(), std::back_inserter(without),
                   [&dropped](const FileOp& op) { return op.kind != dropped.kind; });
      ASSERT_LT(without.size(), ops.size()) << Trace(ops);
      const Figures figures = CheckStates(without, false);
      std::printf("[ figures  ] power loss, %s, without the %s: %d states, %d broke the rules\n",
                  path.name, dropped.name, figures.states, figures.states - figures.held);
      EXPECT_LT(figures.held, figures.states) << "no state shows the missing " << dropped.name;
      if (!figures.first_broken.empty())
        std::printf("             e.g. %s\n", figures.first_broken.c_str());
    }
  }
}

// The recorder reduces names given as paths and names given relative to a
// descriptor of the folder alike, follows an unnamed file through both ways
// of linking it, and leaves out other folders and other threads.
TEST_F(PowerLoss, RecorderSeesPathsAndFolderDescriptorsAlike) {
  const std::string folder = kRecordFolder;
  const std::string elsewhere = "/var/packages/Orvane/elsewhere";
  const auto write_text = [](int fd, const char* text) {
    EXPECT_EQ(write(fd, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
  };
  const auto proc_path = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  struct Form {
    const char* name;
    std::function<void(int dir)> run;  // `dir`: the folder, open
  };
  const Form forms[] = {
      {"paths",
       [&](int dir) {
         const int named = open((folder + "/a").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
         write_text(named, "named");
         EXPECT_EQ(fdatasync(named), 0);
         EXPECT_EQ(close(named), 0);
         const int unnamed = open(kRecordFolder, O_TMPFILE | O_WRONLY, 0644);
         write_text(unnamed, "new");
         EXPECT_EQ(fsync(unnamed), 0);
         EXPECT_EQ(linkat(unnamed, "", AT_FDCWD, (folder + "/b").c_str(), AT_EMPTY_PATH), 0);
         EXPECT_EQ(linkat(AT_FDCWD, proc_path(unnamed).c_str(), AT_FDCWD, (folder + "/c").c_str(),
                          AT_SYMLINK_FOLLOW),
                   0);
         EXPECT_EQ(close(unnamed), 0);
         EXPECT_EQ(rename((folder + "/a").c_str(), (folder + "/d").c_str()), 0);
         EXPECT_EQ(unlink((folder + "/c").c_str()), 0);
         EXPECT_EQ(fsync(dir), 0);
       }},
      {"folder descriptor",
       [&](int dir) {
         const int named = openat(dir, "a", O_WRONLY | O_CREAT | O_EXCL, 0644);
         write_text(named, "named");
         EXPECT_EQ(fdatasync(named), 0);
         EXPECT_EQ(close(named), 0);
         const int unnamed = openat(dir, ".", O_TMPFILE | O_WRONLY, 0644);
         write_text(unnamed, "new");
         EXPECT_EQ(fsync(unnamed), 0);
         EXPECT_EQ(linkat(unnamed, "", dir, "b", AT_EMPTY_PATH), 0);
         EXPECT_EQ(linkat(AT_FDCWD, proc_path(unnamed).c_str(), dir, "c", AT_SYMLINK_FOLLOW), 0);
         EXPECT_EQ(close(unnamed), 0);
         EXPECT_EQ(renameat(dir, "a", dir, "d"), 0);
         EXPECT_EQ(unlinkat(dir, "c", 0), 0);
         EXPECT_EQ(fdatasync(dir), 0);
       }},
  };
  const std::vector<std::string> expected = {"open #0 as a create exclusive",
                                             "write #0 at 0, 5 bytes",
                                             "fsync #0",
                                             "open #1 unnamed create exclusive",
                                             "write #1 at 0, 3 bytes",
                                             "fsync #1",
                                             "link #1 as b",
                                             "link #1 as c",
                                             "rename a to d",
                                             "unlink c",
                                             "fsync folder"};
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0) << test::ErrnoText("mkdir " + elsewhere);
  for (const Form& form : forms) {
    SCOPED_TRACE(form.name);
    EXPECT_TRUE(test::EmptyFolder(kRecordFolder));
    const int dir = open(kRecordFolder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0) << test::ErrnoText("open folder");
    ASSERT_TRUE(faults::StartRecording(kRecordFolder));
    form.run(dir);
    // Not recorded: another folder, another thread.
    const int other = open((elsewhere + "/e").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    write_text(other, "elsewhere");
    EXPECT_EQ(fsync(other), 0);
    EXPECT_EQ(close(other), 0);
    std::thread([&folder] { PutFile(folder + "/f", "other thread"); }).join();
    std::vector<std::string> recorded;
    for (const FileOp& op : faults::StopRecording()) recorded.push_back(faults::Describe(op));
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(close(dir), 0);
  }
}

}  // namespace
}  // namespace orvane
