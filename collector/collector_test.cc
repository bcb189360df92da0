// The usage records and the registry, in memory and with the usage record
// file at its real path, as root in the test sandbox.
#include "orvane/collector/collector.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "orvane/common/error.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace collector {
namespace {

constexpr char kFolder[] = "/var/packages/Orvane/etc";
const std::string kPath = kCollectorRecordPath;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << text;
  return value;
}

// Canonical text of a JSON value: values that differ only in being stored
// as signed or unsigned integers compare equal.
std::string Text(const Json::Value& value) { return JsonToString(value); }

// The code of the orvane::Error that `f` throws, or 0.
template <typename F>
int CodeOf(F&& f, std::string* what = nullptr) {
  try {
    f();
  } catch (const Error& e) {
    if (what != nullptr) *what = e.what();
    return e.code();
  }
  return 0;
}

TEST(User, FromJson) {
  struct Case {
    const char* json;
    unsigned int uid;
    int count;
  };
  const std::vector<Case> cases = {
      {R"({"uid": 1, "search_count": 9, "name": "x", "extra": [1]})", 1, 9},
      {R"({"uid": 1, "search_count": "5"})", 1, 0},
      {R"({"uid": 7})", 7, 0},
      {R"({"uid": 4294967295, "search_count": -4})", 4294967295u, -4},
      {R"({"uid": 3, "search_count": 2147483648})", 3, 0},  // does not fit: the default
      {R"({"uid": 0, "search_count": -2147483648})", 0, INT_MIN},
      {R"({"uid": 3, "search_count": -2147483649})", 3, 0},
      {R"({"uid": 3, "search_count": 2147483647})", 3, INT_MAX},
      {R"({"uid": 3, "search_count": 5.0})", 3, 5},
      {R"({"uid": 3.0, "search_count": null})", 3, 0},
      {R"({"uid": true})", 1, 0},
      // Only the exact member names count.
      {R"({"ui": 5, "uidx": 6, "uid": 2, "search_coun": 7, "search_count_": 8, "search_count": 4})",
       2, 4},
      {R"({"uid": 2, "uid\u0000x": 5, "search_count\u0000": 7})", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const User user(Parse(c.json));
    EXPECT_EQ(user.uid(), c.uid);
    EXPECT_EQ(user.search_count(), c.count);
    // Only the two members are written back, uid as an unsigned value.
    const Json::Value json = user.asJson();
    EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"search_count", "uid"}));
    EXPECT_TRUE(json["uid"].isUInt());
    EXPECT_EQ(json["uid"].asUInt(), c.uid);
    EXPECT_EQ(json["search_count"].type(), Json::intValue);
    EXPECT_EQ(json["search_count"].asInt(), c.count);
  }
  EXPECT_EQ(JsonToString(User(Parse(R"({"uid": 4294967295})")).asJson()),
            R"({"search_count":0,"uid":4294967295})");
}

TEST(User, RejectsUnusableRecords) {
  struct Case {
    const char* json;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {R"({"search_count": 1})", R"(Missing property: uid, data={"search_count":1})"},
      {R"({"ui": 1, "uidx": 2})", R"(Missing property: uid, data={"ui":1,"uidx":2})"},
      {"[1]", "Not an object, data=[1]"},
      {"42", "Not an object, data=42"},
      {"null", "Not an object, data=null"},
      {R"({"uid": -1})", R"(Not a string, data={"uid":-1})"},
      {R"({"uid": 4294967296})", R"(Not a string, data={"uid":4294967296})"},
      {R"({"uid": "5"})", R"(Not a string, data={"uid":"5"})"},
      {R"({"uid": [5]})", R"(Not a string, data={"uid":[5]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    std::string what;
    EXPECT_EQ(CodeOf([&] { User user(Parse(c.json)); }, &what), Error::kInvalidJsonValue);
    EXPECT_EQ(what, c.reason);
  }
}

TEST(User, CountsAnyQueryAndSaturates) {
  User user(Parse(R"({"uid": 1, "search_count": 2147483645})"));
  for (const Json::Value& query :
       {Json::Value(), Json::Value(Json::objectValue), Json::Value("text"), Parse("[1,{}]")}) {
    user.RecordQuery(query);
  }
  EXPECT_EQ(user.search_count(), INT_MAX);
  user.RecordQuery(Json::Value());
  EXPECT_EQ(user.search_count(), INT_MAX);
}

class Registry : public test::SandboxTest {};

TEST_F(Registry, CountsInMemory) {
  Collector collector;  // no file: empty
  EXPECT_EQ(Text(collector.Dump()), Text(Json::Value(Json::arrayValue)));
  collector.RecordQuery(5, Json::Value());
  collector.RecordQuery(3, Json::Value("q"));
  collector.RecordQuery(5, Json::Value(Json::objectValue));
  EXPECT_EQ(Text(collector.Dump()),
            Text(Parse(R"([{"uid":5,"search_count":2},{"uid":3,"search_count":1}])")));

  const std::shared_ptr<User> seven = collector.GetUser(7);
  EXPECT_EQ(seven->search_count(), 0);
  const std::shared_ptr<User> again = collector.GetUser(7);
  EXPECT_EQ(seven, again);
  again->RecordQuery(Json::Value());
  EXPECT_EQ(seven->search_count(), 1);
  EXPECT_EQ(collector.Dump().size(), 3u);
  EXPECT_EQ(Text(collector.Dump()[2]), Text(Parse(R"({"uid":7,"search_count":1})")));
  EXPECT_EQ(seven.use_count(), 3);  // the registry and the two callers
  EXPECT_TRUE(test::DrainLog().empty());
}

TEST_F(Registry, RecordsOutliveTheRegistry) {
  std::shared_ptr<User> kept;
  {
    Collector collector;
    collector.RecordQuery(42, Json::Value());
    collector.RecordQuery(42, Json::Value());
    kept = collector.GetUser(42);
  }
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(Text(kept->asJson()), Text(Parse(R"({"uid":42,"search_count":2})")));
}

// Shapes of the usage record file and what a new registry makes of them.
TEST_F(Registry, LoadsFileShapes) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    const char* dump;  // the registry after loading
  };
  const std::vector<Case> cases = {
      {"no file", nullptr, "[]"},
      {"empty array", "[]", "[]"},
      {"records", R"([{"uid":42,"search_count":5},{"uid":7}])",
       R"([{"uid":42,"search_count":5},{"uid":7,"search_count":0}])"},
      {"object of records", R"({"name":{"uid":3}})", R"([{"uid":3,"search_count":0}])"},
      {"bare number", "17", "[]"},
      {"null", "null", "[]"},
      {"bare string", "\"x\"", "[]"},
      {"duplicates", R"([{"uid":1,"search_count":1},{"uid":1,"search_count":4}])",
       R"([{"uid":1,"search_count":1},{"uid":1,"search_count":4}])"},
      {"extra members", R"([{"uid":9,"search_count":2,"x":true}])",
       R"([{"uid":9,"search_count":2}])"},
      {"big ids", R"([{"uid":2147483648},{"uid":4294967295,"search_count":2147483647}])",
       R"([{"uid":2147483648,"search_count":0},{"uid":4294967295,"search_count":2147483647}])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(kPath.c_str());
    MakeRecordFolder();
    if (c.text != nullptr) WriteFile(kPath, c.text);
    Collector collector;
    EXPECT_EQ(Text(collector.Dump()), Text(Parse(c.dump)));
    EXPECT_TRUE(test::DrainLog().empty());
  }
}

TEST_F(Registry, DuplicateIdsCountOnTheFirstAndSaveBoth) {
  MakeRecordFolder();
  WriteFile(kPath, R"([{"uid":1,"search_count":1},{"uid":1,"search_count":4}])");
  Collector collector;
  collector.RecordQuery(1, Json::Value());
  collector.Save();
  EXPECT_EQ(Text(Parse(ReadFile(kPath))),
            Text(Parse(R"([{"uid":1,"search_count":2},{"uid":1,"search_count":4}])")));
}

// What is at the path other than a regular file is not read.
TEST_F(Registry, NonFilesAtThePathAreNothing) {
  MakeRecordFolder();
  WriteFile("/var/packages/elsewhere.json", R"([{"uid":1}])");
  struct Case {
    const char* name;
    std::function<void()> make;
  };
  const std::vector<Case> cases = {
      {"directory", [] { ASSERT_EQ(mkdir(kCollectorRecordPath, 0755), 0); }},
      {"symbolic link",
       [] { ASSERT_EQ(symlink("/var/packages/elsewhere.json", kCollectorRecordPath), 0); }},
      {"fifo", [] { ASSERT_EQ(mkfifo(kCollectorRecordPath, 0644), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    {
      Collector collector;
      EXPECT_EQ(Text(collector.Dump()), Text(Json::Value(Json::arrayValue)));
    }
    EXPECT_TRUE(test::DrainLog().empty());
    ASSERT_EQ(std::system("rm -rf /var/packages/Orvane/etc/search.data"), 0);
  }
}

TEST_F(Registry, InvalidFileFailsWithOneLine) {
  MakeRecordFolder();
  struct Case {
    const char* name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{uid: 1}"},
      {"truncated", R"([{"uid":1},)"},
      {"trailing comma", R"([{"uid":1},])"},
      {"comment", "// counts\n[]"},
      {"trailing text", "[] []"},
      {"empty file", ""},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"nesting past the limit", std::string(257, '[') + std::string(257, ']')},
      // jsoncpp would stop at the NUL and load one record.
      {"NUL after a document", std::string("[{\"uid\":1}]\0{garbage", 20)},
      {"NUL alone after a document", std::string("[]\0", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kPath, c.text);
    std::string what;
    EXPECT_EQ(CodeOf([] { Collector collector; }, &what), Error::kCollectorLoadFailed);
    EXPECT_EQ(what, "Cannot load json: /var/packages/Orvane/etc/search.data");
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(
        lines[0].message.find(" (" + std::to_string(getpid()) +
                              ", 0) Failed [IsFileExist(kCollectorRecordPath) && "
                              "!users.fromFile(kCollectorRecordPath)], reason: Cannot load json: "
                              "/var/packages/Orvane/etc/search.data"),
        std::string::npos)
        << lines[0].message;
    EXPECT_EQ(lines[0].message.rfind("collector.cc:", 0), 0u) << lines[0].message;
    EXPECT_EQ(lines[0].message.find("[err:"), std::string::npos) << "no system error to show";
    EXPECT_EQ(ReadFile(kPath), c.text) << "the file is left alone";
  }
  // 256 levels, the outer array and record included, are within the limit.
  WriteFile(kPath, "[{\"uid\":1,\"x\":" + std::string(254, '[') + std::string(254, ']') + "}]");
  EXPECT_EQ(CodeOf([] { Collector collector; }), 0);
  WriteFile(kPath, "[{\"uid\":1,\"x\":" + std::string(255, '[') + std::string(255, ']') + "}]");
  EXPECT_EQ(CodeOf([] { Collector collector; }), Error::kCollectorLoadFailed);
}

TEST_F(Registry, RecordWithoutUidFailsWithoutALine) {
  MakeRecordFolder();
  WriteFile(kPath, R"([{"uid":1},{"search_count":3}])");
  std::string what;
  EXPECT_EQ(CodeOf([] { Collector collector; }, &what), Error::kInvalidJsonValue);
  EXPECT_EQ(what, R"(Missing property: uid, data={"search_count":3})");
  EXPECT_TRUE(test::DrainLog().empty());

  // Load() on a live registry keeps the records before the bad one.
  WriteFile(kPath, R"([{"uid":5}])");
  Collector collector;
  WriteFile(kPath, R"([{"uid":6},7,{"uid":8}])");
  EXPECT_EQ(CodeOf([&] { collector.Load(); }), Error::kInvalidJsonValue);
  EXPECT_EQ(Text(collector.Dump()),
            Text(Parse(R"([{"uid":5,"search_count":0},{"uid":6,"search_count":0}])")));
}

TEST_F(Registry, RoundTrips) {
  MakeRecordFolder();
  {
    Collector empty;
    empty.Save();
  }
  EXPECT_EQ(Text(Parse(ReadFile(kPath))), Text(Json::Value(Json::arrayValue)));
  {
    Collector collector;
    for (unsigned int uid : {9u, 4294967295u, 1u, 9u, 2147483648u}) {
      collector.RecordQuery(uid, Json::Value());
    }
    collector.Save();
  }
  const Json::Value saved =
      Parse(R"([{"uid":9,"search_count":2},{"uid":4294967295,"search_count":1},
                {"uid":1,"search_count":1},{"uid":2147483648,"search_count":1}])");
  EXPECT_EQ(Text(Parse(ReadFile(kPath))), Text(saved));
  Collector reloaded;
  EXPECT_EQ(Text(reloaded.Dump()), Text(saved));
  reloaded.Load();  // appends the file's records once more
  Json::Value doubled = saved;
  for (const Json::Value& record : saved) doubled.append(record);
  EXPECT_EQ(Text(reloaded.Dump()), Text(doubled));
  EXPECT_TRUE(test::DrainLog().empty());
}

TEST_F(Registry, SaveKeepsPermissionBitsAndReplacesLinks) {
  MakeRecordFolder();
  WriteFile(kPath, "[]");
  ASSERT_EQ(chmod(kPath.c_str(), 0640), 0);
  Collector collector;
  collector.RecordQuery(1, Json::Value());
  collector.Save();
  struct stat st;
  ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link at the path is replaced, never written through.
  WriteFile("/var/packages/target", "untouched");
  ASSERT_EQ(unlink(kPath.c_str()), 0);
  ASSERT_EQ(symlink("/var/packages/target", kPath.c_str()), 0);
  const mode_t old_umask = umask(022);
  collector.Save();
  umask(old_umask);
  EXPECT_EQ(ReadFile("/var/packages/target"), "untouched");
  ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // a first file: 0644 less the umask
  EXPECT_EQ(Text(Parse(ReadFile(kPath))), Text(collector.Dump()));
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::system("test \"$(ls -A /var/packages/Orvane/etc)\" = search.data"), 0);

  // Root reads the file: it never becomes writable by group or others, not
  // when first made under umask 000, nor by keeping such a mode.
  ASSERT_EQ(unlink(kPath.c_str()), 0);
  umask(0);
  collector.Save();
  umask(old_umask);
  ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(chmod(kPath.c_str(), 0666), 0);
  collector.Save();
  ASSERT_EQ(lstat(kPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Only a path that is not there (ENOENT, ENOTDIR) is "no file": when lstat
// cannot tell, Load fails with 504 and the system error, rather than load an
// empty registry that the next Save would write over every stored record.
TEST_F(Registry, LoadTellsAbsentFromUnknown) {
  struct Case {
    const char* name;
    const char* setup;  // shell commands run as root before the load
    int code;
    const char* error;  // the system error text in the line; "" for none
  };
  const std::vector<Case> cases = {
      {"no folder", "true", 0, ""},
      {"a file where the folder should be", "touch /var/packages/Orvane", 0, ""},
      {"a loop of links on the way", "ln -s Orvane /var/packages/Orvane",
       Error::kCollectorLoadFailed, "[err: Too many levels of symbolic links]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(std::system(c.setup), 0);
    std::string what;
    EXPECT_EQ(CodeOf([] { Collector collector; }, &what), c.code);
    const std::vector<test::LogLine> lines = test::DrainLog();
    if (c.code == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(what, "Cannot load json: /var/packages/Orvane/etc/search.data");
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].message.find("Failed [!NoFileThere(errno)]"
                                      ", reason: Cannot load json: "
                                      "/var/packages/Orvane/etc/search.data "),
                std::string::npos)
          << lines[0].message;
      EXPECT_NE(lines[0].message.find(c.error), std::string::npos) << lines[0].message;
    }
    ASSERT_EQ(std::system("rm -rf /var/packages/Orvane"), 0);
  }
}

// A record file larger than kMaxJsonFileSize is refused before it is read
// (504, EFBIG), so no file can make Load run out of memory; one at the bound
// loads. Sparse files, in a child whose address space is limited to 1 GiB.
TEST_F(Registry, RecordFileSizeIsBounded) {
  MakeRecordFolder();
  struct Case {
    const char* name;
    unsigned long long size;  // NOLINT(google-runtime-int)
    int code;
  };
  const std::vector<Case> cases = {
      {"2 GiB", 2ull << 30, Error::kCollectorLoadFailed},
      {"one byte past the bound", kMaxJsonFileSize + 1, Error::kCollectorLoadFailed},
      {"at the bound", kMaxJsonFileSize, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "[]" and blanks up to the size: valid JSON at any size. Past 64 MiB the
    // rest is a hole (NUL bytes), never read.
    {
      std::string head = "[]";
      head.resize(static_cast<size_t>(std::min<unsigned long long>(c.size, kMaxJsonFileSize)), ' ');
      WriteFile(kPath, head);
      ASSERT_EQ(truncate(kPath.c_str(), static_cast<off_t>(c.size)), 0);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // The sanitizers reserve more address space than this.
      const rlimit limit{1ull << 30, 1ull << 30};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
#endif
      _exit(CodeOf([] { Collector collector; }) == c.code ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    const std::vector<test::LogLine> lines = test::DrainLog();
    if (c.code == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(lines[0].message.find("Failed [IsFileExist(kCollectorRecordPath) && "
                                      "!users.fromFile(kCollectorRecordPath)]"),
                std::string::npos)
          << lines[0].message;
      EXPECT_NE(lines[0].message.find("[err: File too large]"), std::string::npos)
          << lines[0].message;
    }
  }
}

// A save that fails leaves the registry and the previous file exactly as
// they were, and logs one line.
TEST_F(Registry, FailedSavesLoseNothing) {
  struct Case {
    const char* name;
    const char* setup;  // shell commands run as root before the save
  };
  const std::vector<Case> cases = {
      {"folder missing", "rm -rf /var/packages/Orvane"},
      {"full disk",
       "mount -t tmpfs -o size=12k none /var/packages/Orvane/etc && "
       "printf '[{\"uid\":1,\"search_count\":1}]' > /var/packages/Orvane/etc/search.data && "
       "head -c 4096 /dev/zero > /var/packages/Orvane/etc/filler 2>/dev/null; "
       "head -c 100000 /dev/zero >> /var/packages/Orvane/etc/filler 2>/dev/null; true"},
      {"read-only folder",
       "printf '[{\"uid\":1,\"search_count\":1}]' > /var/packages/Orvane/etc/search.data && "
       "mount --bind /var/packages/Orvane/etc /var/packages/Orvane/etc && "
       "mount -o remount,bind,ro /var/packages/Orvane/etc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRecordFolder();
    unlink(kPath.c_str());
    Collector collector;
    for (unsigned int uid = 0; uid < 2000; ++uid) collector.RecordQuery(uid, Json::Value());
    const Json::Value before = collector.Dump();
    ASSERT_EQ(std::system(c.setup), 0);
    const bool had_file = access(kCollectorRecordPath, F_OK) == 0;
    const std::string old_text = had_file ? ReadFile(kPath) : "";

    std::string what;
    EXPECT_EQ(CodeOf([&] { collector.Save(); }, &what), Error::kCollectorSaveFailed);
    EXPECT_EQ(what, kPath);
    EXPECT_EQ(Text(collector.Dump()), Text(before));
    if (had_file) {
      EXPECT_EQ(ReadFile(kPath), old_text);
    }
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].message.find(", 0) Failed [!data.toFile(kCollectorRecordPath)], reason: "
                                    "/var/packages/Orvane/etc/search.data [err: "),
              std::string::npos)
        << lines[0].message;
    // No temporary file is left behind.
    EXPECT_EQ(std::system("! ls -A /var/packages/Orvane/etc 2>/dev/null | grep -q tmp"), 0);
    ASSERT_EQ(std::system("umount /var/packages/Orvane/etc 2>/dev/null; "
                          "umount /var/packages/Orvane/etc 2>/dev/null; "
                          "rm -rf /var/packages/Orvane"),
              0);
  }
}

// A saver killed at any moment leaves a file that parses and holds a
// complete registry: the old one or the new one.
TEST_F(Registry, KilledSaverLeavesACompleteFile) {
  MakeRecordFolder();
  {
    Collector collector;
    collector.Save();
  }
  unsigned int seed = 12345;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Collector collector;
      for (unsigned int uid = 0; uid < 3000; ++uid) collector.RecordQuery(uid, Json::Value());
      for (;;) {
        collector.RecordQuery(0, Json::Value());
        collector.Save();
      }
    }
    usleep(static_cast<useconds_t>(2000 + rand_r(&seed) % 40000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    Collector reloaded;  // throws when the file is torn
    const Json::Value dump = reloaded.Dump();
    ASSERT_TRUE(dump.size() == 0 || dump.size() == 3000u) << dump.size() << " records";
  }
  test::DrainLog();
}

// The public JSON parsing corpus as usage record files: each loads, or
// fails with 504 (not valid JSON, one failure line) or 120 (not records, no
// line); nothing crashes. The log is read once at the end: each read waits
// for stragglers.
TEST_F(Registry, JsonParsingCorpus) {
  const std::string corpus = ORVANE_JSON_CORPUS_DIR;
  DIR* dir = opendir(corpus.c_str());
  if (dir == nullptr) {
    // Test data we do not own and do not copy into the repository: a clone
    // alone runs without it, CI (ORVANE_REQUIRE_CORPUS=1) never does.
    const std::string missing =
        "no JSON corpus at " + corpus +
        ": the JSON parsing test suite's test_parsing files (y_*.json, n_*.json, i_*.json). "
        "Put that folder at ../shared/testdata/json-parsing beside the repository, or configure "
        "with -DORVANE_JSON_CORPUS_DIR=FOLDER";
    const char* required = std::getenv("ORVANE_REQUIRE_CORPUS");
    if (required != nullptr && std::strcmp(required, "1") == 0) {
      FAIL() << missing << " (ORVANE_REQUIRE_CORPUS=1: the corpus must be there)";
    }
    GTEST_SKIP() << missing;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  closedir(dir);
  ASSERT_FALSE(names.empty()) << "no .json files in " << corpus;
  MakeRecordFolder();
  int accepted_invalid = 0;
  int rejected_valid = 0;
  size_t load_failures = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    WriteFile(kPath, ReadFile(corpus + "/" + name));
    const int code = CodeOf([] { Collector collector; });
    EXPECT_TRUE(code == 0 || code == Error::kCollectorLoadFailed ||
                code == Error::kInvalidJsonValue)
        << "code " << code;
    const bool parsed = code != Error::kCollectorLoadFailed;
    if (!parsed) ++load_failures;
    if (name[0] == 'n' && parsed) {
      ++accepted_invalid;
      std::cout << "accepted although invalid: " << name << "\n";
    }
    if (name[0] == 'y' && !parsed) {
      ++rejected_valid;
      std::cout << "rejected although valid: " << name << "\n";
    }
  }
  std::cout << names.size() << " corpus files; " << accepted_invalid << " invalid texts accepted, "
            << rejected_valid << " valid texts rejected\n";
  EXPECT_EQ(rejected_valid, 0);
  // One load failure line per file that failed to load, and nothing else.
  const std::vector<test::LogLine> lines = test::DrainLog();
  EXPECT_EQ(lines.size(), load_failures);
  for (const test::LogLine& line : lines) {
    EXPECT_NE(line.message.find(") Failed [IsFileExist(kCollectorRecordPath) && "
                                "!users.fromFile(kCollectorRecordPath)], reason: Cannot load json: "
                                "/var/packages/Orvane/etc/search.data"),
              std::string::npos)
        << line.message;
  }
}

// Load and Save run as root and return the caller to its own identity; the
// failure line shows root.
TEST_F(Registry, RunsAsRootForAnotherCaller) {
  MakeRecordFolder();
  ASSERT_EQ(chmod(kFolder, 0700), 0);  // only root may write here
  test::BecomeUser(test::kAlice);
  {
    Collector collector;
    collector.RecordQuery(1001, Json::Value());
    EXPECT_EQ(geteuid(), test::kAlice.uid);
    collector.Save();
    EXPECT_EQ(geteuid(), test::kAlice.uid);
    EXPECT_EQ(getegid(), test::kAlice.gid);
  }
  test::ResetToRoot();
  struct stat st;
  ASSERT_EQ(stat(kCollectorRecordPath, &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  WriteFile(kPath, "not json");
  test::BecomeUser(test::kAlice);
  EXPECT_EQ(CodeOf([] { Collector collector; }), Error::kCollectorLoadFailed);
  EXPECT_EQ(geteuid(), test::kAlice.uid);
  test::ResetToRoot();
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].message.find(" (" + std::to_string(getpid()) + ", 0) Failed ["),
            std::string::npos)
      << lines[0].message;
}

}  // namespace
}  // namespace collector
}  // namespace orvane
