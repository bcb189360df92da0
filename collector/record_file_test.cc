// The registry with the usage record file at its real path: what Load makes
// of the file's shapes, what Save leaves, and the failure lines of both, as
// root in the test sandbox.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "support/child.h"
#include "support/errors.h"
#include "support/failure_line.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/json.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace collector {
namespace {

using test::CodeOf;
using test::Parse;
using test::Text;

using test::kRecordFolder;
using test::kRecordPath;
constexpr char kOrvane[] = "/var/packages/Orvane";
// The check that a file which does not load fails, and its reason.
constexpr char kLoadCondition[] =
    "IsFileExist(kCollectorRecordPath) && !users.fromFile(kCollectorRecordPath)";
constexpr char kLoadReason[] = ", reason: Cannot load json: /var/packages/Orvane/etc/search.data";
constexpr char kOneRecord[] = R"([{"uid":1,"search_count":1}])";

class RecordFile : public test::SandboxTest {};

// Shapes of the usage record file and what a new registry makes of them.
TEST_F(RecordFile, LoadsFileShapes) {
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
    unlink(kRecordPath.c_str());
    MakeRecordFolder();
    if (c.text != nullptr) PutFile(kRecordPath, c.text);
    Collector collector;
    EXPECT_EQ(Text(collector.Dump()), Text(Parse(c.dump)));
    EXPECT_TRUE(test::DrainLog().empty());
  }
}

TEST_F(RecordFile, DuplicateIdsCountOnTheFirstAndSaveBoth) {
  MakeRecordFolder();
  PutFile(kRecordPath, R"([{"uid":1,"search_count":1},{"uid":1,"search_count":4}])");
  Collector collector;
  collector.RecordQuery(1, Json::Value());
  collector.Save();
  EXPECT_EQ(Text(Parse(FileText(kRecordPath))),
            Text(Parse(R"([{"uid":1,"search_count":2},{"uid":1,"search_count":4}])")));
}

// What is at the path other than a regular file is not read.
TEST_F(RecordFile, NonFilesAtThePathAreNothing) {
  MakeRecordFolder();
  PutFile("/var/packages/elsewhere.json", R"([{"uid":1}])");
  struct Case {
    const char* name;
    std::function<::testing::AssertionResult()> make;
  };
  const std::vector<Case> cases = {
      {"directory", [] { return test::MakeFolder(kRecordPath); }},
      {"symbolic link",
       [] { return test::MakeSymlink("/var/packages/elsewhere.json", kRecordPath); }},
      {"fifo", [] { return test::MakeFifo(kRecordPath); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.make());
    {
      errno = EIO;  // left by caller code: Load must not take it for its own
      Collector collector;
      EXPECT_EQ(Text(collector.Dump()), Text(Json::Value(Json::arrayValue)));
    }
    EXPECT_TRUE(test::DrainLog().empty());
    ASSERT_TRUE(test::RemoveTree(kRecordPath));
  }
}

TEST_F(RecordFile, InvalidFileFailsWithOneLine) {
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
    PutFile(kRecordPath, c.text);
    std::string what;
    EXPECT_EQ(CodeOf([] { Collector collector; }, &what), Error::kCollectorLoadFailed);
    EXPECT_EQ(what, "Cannot load json: /var/packages/Orvane/etc/search.data");
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_TRUE(
        test::OneFailureLine(lines, kLoadCondition, kLoadReason, test::Caller(getpid(), 0)));
    EXPECT_EQ(lines[0].message.rfind("collector.cc:", 0), 0u) << lines[0].message;
    EXPECT_EQ(lines[0].message.find("[err:"), std::string::npos) << "no system error to show";
    EXPECT_EQ(FileText(kRecordPath), c.text) << "the file is left alone";
  }
  // 256 levels, the outer array and record included, are within the limit.
  PutFile(kRecordPath, "[{\"uid\":1,\"x\":" + std::string(254, '[') + std::string(254, ']') + "}]");
  EXPECT_EQ(CodeOf([] { Collector collector; }), 0);
  PutFile(kRecordPath, "[{\"uid\":1,\"x\":" + std::string(255, '[') + std::string(255, ']') + "}]");
  EXPECT_EQ(CodeOf([] { Collector collector; }), Error::kCollectorLoadFailed);
}

TEST_F(RecordFile, RecordWithoutUidFailsWithoutALine) {
  MakeRecordFolder();
  PutFile(kRecordPath, R"([{"uid":1},{"search_count":3}])");
  std::string what;
  EXPECT_EQ(CodeOf([] { Collector collector; }, &what), Error::kInvalidJsonValue);
  EXPECT_EQ(what, R"(Missing property: uid, data={"search_count":3})");
  EXPECT_TRUE(test::DrainLog().empty());

  // Load() on a live registry keeps the records before the bad one.
  PutFile(kRecordPath, R"([{"uid":5}])");
  Collector collector;
  PutFile(kRecordPath, R"([{"uid":6},7,{"uid":8}])");
  EXPECT_EQ(CodeOf([&] { collector.Load(); }), Error::kInvalidJsonValue);
  EXPECT_EQ(Text(collector.Dump()),
            Text(Parse(R"([{"uid":5,"search_count":0},{"uid":6,"search_count":0}])")));
}

TEST_F(RecordFile, RoundTrips) {
  MakeRecordFolder();
  {
    Collector empty;
    empty.Save();
  }
  EXPECT_EQ(Text(Parse(FileText(kRecordPath))), Text(Json::Value(Json::arrayValue)));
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
  EXPECT_EQ(Text(Parse(FileText(kRecordPath))), Text(saved));
  Collector reloaded;
  EXPECT_EQ(Text(reloaded.Dump()), Text(saved));
  reloaded.Load();  // appends the file's records once more
  Json::Value doubled = saved;
  for (const Json::Value& record : saved) doubled.append(record);
  EXPECT_EQ(Text(reloaded.Dump()), Text(doubled));
  EXPECT_TRUE(test::DrainLog().empty());
}

TEST_F(RecordFile, SaveKeepsPermissionBitsAndReplacesLinks) {
  MakeRecordFolder();
  PutFile(kRecordPath, "[]");
  ASSERT_EQ(chmod(kRecordPath.c_str(), 0640), 0);
  Collector collector;
  collector.RecordQuery(1, Json::Value());
  collector.Save();
  struct stat st;
  ASSERT_EQ(lstat(kRecordPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A link at the path is replaced, never written through.
  PutFile("/var/packages/target", "untouched");
  ASSERT_EQ(unlink(kRecordPath.c_str()), 0);
  ASSERT_EQ(symlink("/var/packages/target", kRecordPath.c_str()), 0);
  const mode_t old_umask = umask(022);
  collector.Save();
  umask(old_umask);
  EXPECT_EQ(FileText("/var/packages/target"), "untouched");
  ASSERT_EQ(lstat(kRecordPath.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // a first file: 0644 less the umask
  EXPECT_EQ(Text(Parse(FileText(kRecordPath))), Text(collector.Dump()));
  // Nothing but the file is left in the folder.
  EXPECT_EQ(test::FolderNames(kRecordFolder), std::vector<std::string>{"search.data"});

  // Root reads the file: it never becomes writable by group or others, not
  // when first made under umask 000, nor by keeping such a mode.
  ASSERT_EQ(unlink(kRecordPath.c_str()), 0);
  umask(0);
  collector.Save();
  umask(old_umask);
  ASSERT_EQ(lstat(kRecordPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(chmod(kRecordPath.c_str(), 0666), 0);
  collector.Save();
  ASSERT_EQ(lstat(kRecordPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Only a path that is not there (ENOENT, ENOTDIR) is "no file": when lstat
// cannot tell, Load fails with Error::kCollectorLoadFailed and the system error, rather than load
// an empty registry that the next Save would write over every stored record.
TEST_F(RecordFile, LoadTellsAbsentFromUnknown) {
  struct Case {
    const char* name;
    std::function<::testing::AssertionResult()> setup;  // as root, before the load
    int code;
    const char* error;  // the system error text in the line; "" for none
  };
  const std::vector<Case> cases = {
      {"no folder", [] { return ::testing::AssertionSuccess(); }, 0, ""},
      {"a file where the folder should be",
       [] {
         PutFile(kOrvane, "");
         return ::testing::AssertionSuccess();
       },
       0, ""},
      {"a loop of links on the way", [] { return test::MakeSymlink("Orvane", kOrvane); },
       Error::kCollectorLoadFailed, "[err: Too many levels of symbolic links]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.setup());
    std::string what;
    EXPECT_EQ(CodeOf([] { Collector collector; }, &what), c.code);
    const std::vector<test::LogLine> lines = test::DrainLog();
    if (c.code == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(what, "Cannot load json: /var/packages/Orvane/etc/search.data");
      ASSERT_TRUE(
          test::OneFailureLine(lines, "!NoFileThere(errno)", std::string(kLoadReason) + " "));
      EXPECT_NE(lines[0].message.find(c.error), std::string::npos) << lines[0].message;
    }
    ASSERT_TRUE(test::RemoveTree(kOrvane));
  }
}

// A record file larger than kMaxJsonFileSize is refused before it is read
// (Error::kCollectorLoadFailed, EFBIG), so no file can make Load run out of memory; one at the
// bound loads. Sparse files, in a child whose address space is limited to 1 GiB.
TEST_F(RecordFile, RecordFileSizeIsBounded) {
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
      PutFile(kRecordPath, head);
      ASSERT_EQ(truncate(kRecordPath.c_str(), static_cast<off_t>(c.size)), 0);
    }
    const test::ChildResult child = test::RunInChild([&c] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      // The sanitizers reserve more address space than this.
      const rlimit limit{1ull << 30, 1ull << 30};
      if (setrlimit(RLIMIT_AS, &limit) != 0) return test::ErrnoText("setrlimit");
#endif
      const int code = CodeOf([] { Collector collector; });
      return code == c.code ? std::string() : "code " + std::to_string(code);
    });
    ASSERT_GT(child.pid, 0) << child.verdict;
    EXPECT_EQ(test::VerdictOf(child), "");
    const std::vector<test::LogLine> lines = test::DrainLog();
    if (c.code == 0) {
      EXPECT_TRUE(lines.empty());
    } else {
      ASSERT_TRUE(test::OneFailureLine(lines, kLoadCondition));
      EXPECT_NE(lines[0].message.find("[err: File too large]"), std::string::npos)
          << lines[0].message;
    }
  }
}

// The text of `records` records of Save's smallest rendering, as Save writes
// it.
std::string SmallestRecordsText(std::uint64_t records) {
  constexpr char kRecord[] = R"({"search_count":0,"uid":0})";
  std::string text;
  text.reserve(static_cast<size_t>(records * sizeof(kRecord) + 2));
  text += '[';
  for (std::uint64_t i = 0; i < records; ++i) {
    if (i > 0) text += ',';
    text += kRecord;
  }
  text += "]\n";
  return text;
}

// The largest file Save writes, Save's smallest records filling the cap, has
// exactly kMaxJsonValues values: it loads and is saved back the same; one
// record more is refused by Save before it renders anything, and one value
// more in the file by Load before the parse.
TEST_F(RecordFile, ValueBoundAdmitsTheLargestSavedFile) {
#ifdef RUNNING_ON_VALGRIND
  if (RUNNING_ON_VALGRIND) {
    GTEST_SKIP() << "2.5 million records take many minutes under Valgrind; smaller files run the "
                    "same code there";
  }
#endif
  MakeRecordFolder();
  const std::uint64_t records = (kMaxJsonValues - 1) / 3;
  std::string text = SmallestRecordsText(records);
  ASSERT_LE(text.size(), kMaxJsonFileSize);
  ASSERT_GT(text.size() + 27, kMaxJsonFileSize) << "one record more would fit the cap";
  PutFile(kRecordPath, text);
  {
    Collector collector;
    collector.Save();
    EXPECT_TRUE(FileText(kRecordPath) == text) << "the file is saved back as it was";
    EXPECT_TRUE(test::DrainLog().empty());
    // One record more cannot fit: refused before anything is rendered.
    collector.RecordQuery(1, Json::Value());
    EXPECT_EQ(CodeOf([&] { collector.Save(); }), Error::kCollectorSaveFailed);
    EXPECT_TRUE(FileText(kRecordPath) == text) << "the old file stays";
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_TRUE(test::OneFailureLine(lines, "too_many"));
    EXPECT_NE(lines[0].message.find("[err: File too large]"), std::string::npos)
        << lines[0].message;
  }

  text.insert(text.size() - 2, ",0");
  PutFile(kRecordPath, text);
  EXPECT_EQ(CodeOf([] { Collector collector; }), Error::kCollectorLoadFailed);
  const std::vector<test::LogLine> lines = test::DrainLog();
  ASSERT_TRUE(test::OneFailureLine(lines, kLoadCondition));
  EXPECT_NE(lines[0].message.find("[err: File too large]"), std::string::npos) << lines[0].message;
}

// Files within the size cap whose trees would not fit the device are refused
// before the parse, with EFBIG: in a child whose address space (1 GiB) could
// not hold their trees, so the line would show ENOMEM had the parse begun.
TEST_F(RecordFile, ValueBoundRefusesHugeTreesUnparsed) {
  MakeRecordFolder();
  struct Case {
    const char* name;
    const char* element;  // repeated, comma-separated, in one array up to the cap
  };
  const std::vector<Case> cases = {
      {"zeros", "0"},
      {"minimal records", R"({"uid":1})"},
      {"empty arrays", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string element = std::string(c.element) + ",";
    std::string text = "[";
    text.reserve(static_cast<size_t>(kMaxJsonFileSize));
    while (text.size() + element.size() + 2 <= kMaxJsonFileSize) text += element;
    text.back() = ']';
    text += '\n';
    PutFile(kRecordPath, text);
    text = std::string();
    const test::ChildResult child = test::RunInChild([] {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
      const rlimit limit{1ull << 30, 1ull << 30};
      if (setrlimit(RLIMIT_AS, &limit) != 0) return test::ErrnoText("setrlimit");
#endif
      const int code = CodeOf([] { Collector collector; });
      return code == Error::kCollectorLoadFailed ? std::string() : "code " + std::to_string(code);
    });
    ASSERT_GT(child.pid, 0) << child.verdict;
    EXPECT_EQ(test::VerdictOf(child), "");
    const std::vector<test::LogLine> lines = test::DrainLog();
    ASSERT_TRUE(test::OneFailureLine(lines, kLoadCondition));
    EXPECT_NE(lines[0].message.find("[err: File too large]"), std::string::npos)
        << lines[0].message;
  }
}

// A save that fails leaves the registry and the previous file exactly as
// they were, and logs one line.
TEST_F(RecordFile, FailedSavesLoseNothing) {
  struct Case {
    const char* name;
    std::function<::testing::AssertionResult()> setup;  // as root, before the save
  };
  const std::vector<Case> cases = {
      {"folder missing", [] { return test::RemoveTree(kOrvane); }},
      {"full disk",
       [] {
         ::testing::AssertionResult mounted = test::MountTmpfs(kRecordFolder, "size=12k");
         if (!mounted) return mounted;
         PutFile(kRecordPath, kOneRecord);
         return test::FillFileSystem(std::string(kRecordFolder) + "/filler");
       }},
      {"read-only folder",
       [] {
         PutFile(kRecordPath, kOneRecord);
         return test::BindReadOnly(kRecordFolder);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeRecordFolder();
    unlink(kRecordPath.c_str());
    Collector collector;
    for (unsigned int uid = 0; uid < 2000; ++uid) collector.RecordQuery(uid, Json::Value());
    const Json::Value before = collector.Dump();
    ASSERT_TRUE(c.setup());
    const bool had_file = access(kCollectorRecordPath, F_OK) == 0;
    const std::string old_text = had_file ? FileText(kRecordPath) : "";

    std::string what;
    EXPECT_EQ(CodeOf([&] { collector.Save(); }, &what), Error::kCollectorSaveFailed);
    EXPECT_EQ(what, kRecordPath);
    EXPECT_EQ(Text(collector.Dump()), Text(before));
    if (had_file) {
      EXPECT_EQ(FileText(kRecordPath), old_text);
    }
    const std::vector<test::LogLine> lines = test::DrainLog();
    EXPECT_TRUE(
        test::OneFailureLine(lines, "!data.toFile(kCollectorRecordPath)",
                             ", reason: /var/packages/Orvane/etc/search.data [err: ", ", 0) "));
    // No temporary file is left behind (none, when the folder is gone).
    std::vector<std::string> names;
    (void)test::ListFolder(kRecordFolder, &names);
    EXPECT_TRUE(std::none_of(names.begin(), names.end(), [](const std::string& name) {
      return name.find("tmp") != std::string::npos;
    })) << ::testing::PrintToString(names);
    ASSERT_TRUE(test::UnmountAll(kRecordFolder));
    ASSERT_TRUE(test::RemoveTree(kOrvane));
  }
}

// The public JSON parsing corpus as usage record files: each loads, or fails
// with Error::kCollectorLoadFailed (not valid JSON, one failure line) or
// kInvalidJsonValue (not records, no line); nothing crashes. The log is read
// once at the end: each read waits for stragglers.
TEST_F(RecordFile, JsonParsingCorpus) {
  const std::string corpus = ORVANE_JSON_CORPUS_DIR;
  std::vector<std::string> files;
  test::ListCorpus(corpus, &files);
  if (IsSkipped() || HasFatalFailure()) return;
  std::vector<std::string> names;
  for (const std::string& name : files) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  ASSERT_FALSE(names.empty()) << "no .json files in " << corpus;
  MakeRecordFolder();
  std::vector<std::string> accepted_invalid;
  std::vector<std::string> accepted_either;
  int rejected_valid = 0;
  size_t load_failures = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    PutFile(kRecordPath, FileText(corpus + "/" + name));
    const int code = CodeOf([] { Collector collector; });
    EXPECT_TRUE(code == 0 || code == Error::kCollectorLoadFailed ||
                code == Error::kInvalidJsonValue)
        << "code " << code;
    const bool parsed = code != Error::kCollectorLoadFailed;
    if (!parsed) ++load_failures;
    if (name[0] == 'n' && parsed) accepted_invalid.push_back(name);
    if (name[0] == 'i' && parsed) accepted_either.push_back(name);
    if (name[0] == 'y' && !parsed) {
      ++rejected_valid;
      std::cout << "rejected although valid: " << name << "\n";
    }
  }
  std::cout << names.size() << " corpus files; " << accepted_invalid.size()
            << " invalid texts accepted, " << rejected_valid << " valid texts rejected\n";
  EXPECT_EQ(rejected_valid, 0);
  // The invalid texts the reader accepts, all of them leniencies of the JSON
  // library's number syntax and its control characters in strings. A new one
  // (single quotes, numeric keys, comments, a trailing comma) fails here.
  const std::vector<std::string> kAcceptedInvalid = {
      "n_array_just_minus.json",
      "n_number_+1.json",
      "n_number_-01.json",
      "n_number_-2..json",
      "n_number_0.e1.json",
      "n_number_2.e+3.json",
      "n_number_2.e-3.json",
      "n_number_2.e3.json",
      "n_number_neg_int_starting_with_zero.json",
      "n_number_neg_real_without_int_part.json",
      "n_number_real_without_fractional_part.json",
      "n_number_with_leading_zero.json",
      "n_string_unescaped_newline.json",
      "n_string_unescaped_tab.json",
  };
  EXPECT_EQ(accepted_invalid, kAcceptedInvalid);
  // Of the texts that parsers may take or refuse, those taken: numbers out of
  // range, lone surrogates and strings that are not UTF-8 (taken as bytes). A
  // byte-order mark, UTF-16 text and nesting past 256 stay refused.
  const std::vector<std::string> kAcceptedEither = {
      "i_number_double_huge_neg_exp.json",
      "i_number_real_underflow.json",
      "i_number_too_big_neg_int.json",
      "i_number_too_big_pos_int.json",
      "i_number_very_big_negative_int.json",
      "i_object_key_lone_2nd_surrogate.json",
      "i_string_1st_valid_surrogate_2nd_invalid.json",
      "i_string_UTF-8_invalid_sequence.json",
      "i_string_UTF8_surrogate_U+D800.json",
      "i_string_incomplete_surrogate_pair.json",
      "i_string_incomplete_surrogates_escape_valid.json",
      "i_string_invalid_utf-8.json",
      "i_string_iso_latin_1.json",
      "i_string_lone_second_surrogate.json",
      "i_string_lone_utf8_continuation_byte.json",
      "i_string_not_in_unicode_range.json",
      "i_string_overlong_sequence_2_bytes.json",
      "i_string_overlong_sequence_6_bytes.json",
      "i_string_overlong_sequence_6_bytes_null.json",
      "i_string_truncated-utf-8.json",
  };
  EXPECT_EQ(accepted_either, kAcceptedEither);
  // One load failure line per file that failed to load, and nothing else.
  const std::vector<test::LogLine> lines = test::DrainLog();
  EXPECT_EQ(lines.size(), load_failures);
  for (const test::LogLine& line : lines) {
    EXPECT_TRUE(test::OneFailureLine({line}, kLoadCondition, kLoadReason));
  }
}

// Load and Save run as root and return the caller to its own identity; the
// failure line shows root.
TEST_F(RecordFile, RunsAsRootForAnotherCaller) {
  MakeRecordFolder();
  ASSERT_EQ(chmod(kRecordFolder, 0700), 0);  // only root may write here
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
  PutFile(kRecordPath, "not json");
  test::BecomeUser(test::kAlice);
  EXPECT_EQ(CodeOf([] { Collector collector; }), Error::kCollectorLoadFailed);
  EXPECT_EQ(geteuid(), test::kAlice.uid);
  test::ResetToRoot();
  const std::vector<test::LogLine> lines = test::DrainLog();
  EXPECT_TRUE(test::OneFailureLine(lines, "", "", test::Caller(getpid(), 0)));
}

}  // namespace
}  // namespace collector
}  // namespace orvane
