#include "orvane/common/json.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "orvane/common/error.h"
#include "support/child.h"
#include "support/errors.h"
#include "support/files.h"
#include "support/fixtures.h"
#include "support/json.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace {

using test::Parse;

// Runs GetJsonValue<T>: the reason of the error it throws, which must be
// Error::kInvalidJsonValue, or "" when nothing was thrown.
template <typename T>
std::string ReadError(T& out, const Json::Value& obj, const std::string& key, bool required) {
  std::string what;
  const int code = test::CodeOf([&] { GetJsonValue(out, obj, key, required); }, &what);
  if (code != 0) {
    EXPECT_EQ(code, Error::kInvalidJsonValue);
  }
  return what;
}

TEST(JsonToString, CompactOneLine) {
  EXPECT_EQ(JsonToString(Parse(R"({"b": [1, 2.5, "x"], "a": {"c": null}})")),
            R"({"a":{"c":null},"b":[1,2.5,"x"]})");
  EXPECT_EQ(JsonToString(Json::Value()), "null");
  EXPECT_EQ(JsonToString(Json::Value(4294967295u)), "4294967295");
  EXPECT_EQ(JsonValue(Parse("[\"a\\nb\"]")).toString(), "[\"a\\nb\"]");
  EXPECT_EQ(AppendData(Parse("{}")), ", data={}");
}

// Whatever bytes a string holds, the text is ASCII and valid JSON: other
// characters as escapes, sequences that are not UTF-8 as U+FFFD.
TEST(JsonToString, AsciiForAnyBytes) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {
      {"\xc3\xa9", R"(["\u00e9"])"},
      {"\xf0\x9d\x84\x9e", R"(["\ud834\udd1e"])"},
      {std::string("\0\x1f", 2), R"(["\u0000\u001f"])"},
      {"\x81", R"(["\ufffd"])"},              // lone continuation byte
      {"\xed\xa0\x80x", R"(["\ufffdx"])"},    // an encoded surrogate
      {"a\xe2\x82", R"(["a\ufffd\ufffd"])"},  // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text ") + c.text);
    Json::Value value(Json::arrayValue);
    value.append(c.bytes);
    const std::string text = JsonToString(value);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(JsonToString(Parse(text)), text);
  }
  // Names that differ only in bytes that are not UTF-8 come out alike.
  Json::Value object;
  object["\xe8"] = 1;
  object["\xff"] = 2;
  EXPECT_EQ(JsonToString(object), R"({"\ufffd":1,"\ufffd":2})");
  EXPECT_EQ(Parse(JsonToString(object)).size(), 1u);
}

// A lenient reader keeps comments with the values; they are not JSON and are
// never written.
TEST(JsonToString, LeavesOutComments) {
  const struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"{}//\xff", "{}"},
      {"// head\n{\"a\": 1 /* inner */, \"b\": [2 // tail\n]}", R"({"a":1,"b":[2]})"},
      {"/* before */ 7 // after", "7"},
  };
  for (const auto& c : cases) {
    const Json::Value value = Parse(c.text);
    EXPECT_EQ(JsonToString(value), c.written) << c.text;
    EXPECT_EQ(JsonValue(value).toString(), c.written) << c.text;
  }
}

// The output types of GetJsonValue, as the acceptance table names them.
enum Type { kString, kBool, kInt, kUInt, kInt64, kDouble, kTypeCount };
constexpr const char* kTypeNames[kTypeCount] = {"std::string",  "bool",      "int",
                                                "unsigned int", "long long", "double"};

// A value read, as text: how the table states what a type read.
std::string Show(const std::string& value) { return value; }
std::string Show(bool value) { return value ? "true" : "false"; }
template <typename T>
std::string Show(T value) {
  std::ostringstream text;
  text << std::setprecision(17) << value;
  return text.str();
}

// What reading member `key` as T does, from an output preset to `preset`.
struct Reading {
  bool is_type;                // isJsonType<T>
  std::string error;           // a required read: "" or the reason thrown
  std::string value;           // the output after the required read
  std::string optional_error;  // an optional read: "" or the reason thrown
  bool optional_left_alone;    // the optional read left the output at `preset`
};

template <typename T>
Reading ReadAs(const Json::Value& obj, const char* key, T preset) {
  Reading reading;
  reading.is_type = isJsonType<T>(obj[key]);
  T out = preset;
  reading.error = ReadError(out, obj, key, true);
  reading.value = Show(out);
  T optional = preset;
  reading.optional_error = ReadError(optional, obj, key, false);
  reading.optional_left_alone = optional == preset;
  return reading;
}

// Which member kinds each type accepts: the JSON library's convertibility
// rules, except long long, which takes stored integers only; and what some of
// the accepted kinds convert to.
TEST(GetJsonValue, AcceptanceByMemberKind) {
  const Json::Value obj = Parse(R"({
      "str": "5", "empty": "", "true": true, "null": null, "neg": -3, "zero": 0,
      "u32max": 4294967295, "two32": 4294967296, "u64max": 18446744073709551615,
      "i64max": 9223372036854775807, "real5": 5.0, "real55": 5.5, "realneg": -1.5,
      "realbig": 1e300, "array": [1], "object": {"x": 1}})");
  struct Converted {
    Type type;
    const char* value;  // the output after a required read, as Show() writes it
  };
  struct Case {
    const char* key;
    std::vector<Type> accepted_by;
    std::vector<Converted> converted;  // checked where the conversion is not the identity
  };
  const std::vector<Case> cases = {
      {"str", {kString}, {{kString, "5"}}},
      {"empty", {kString}, {}},
      {"true", {kString, kBool, kInt, kUInt, kDouble}, {{kInt, "1"}}},
      {"null", {kString, kBool, kInt, kUInt, kDouble}, {{kInt, "0"}, {kBool, "false"}}},
      {"neg", {kString, kBool, kInt, kInt64, kDouble}, {{kString, "-3"}, {kInt64, "-3"}}},
      {"zero", {kString, kBool, kInt, kUInt, kInt64, kDouble}, {}},
      {"u32max",
       {kString, kBool, kUInt, kInt64, kDouble},
       {{kUInt, "4294967295"}, {kDouble, "4294967295"}}},
      {"two32", {kString, kBool, kInt64, kDouble}, {{kInt64, "4294967296"}}},
      {"u64max", {kString, kBool, kDouble}, {}},
      {"i64max", {kString, kBool, kInt64, kDouble}, {{kInt64, "9223372036854775807"}}},
      {"real5", {kString, kBool, kInt, kUInt, kDouble}, {}},
      {"real55", {kString, kBool, kInt, kUInt, kDouble}, {{kInt, "5"}}},
      {"realneg", {kString, kBool, kInt, kDouble}, {}},
      {"realbig", {kString, kBool, kDouble}, {}},
      {"array", {}, {}},
      {"object", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("member ") + c.key);
    const Reading readings[kTypeCount] = {
        ReadAs<std::string>(obj, c.key, "preset"),
        ReadAs<bool>(obj, c.key, true),
        ReadAs<int>(obj, c.key, 77),
        ReadAs<unsigned int>(obj, c.key, 77u),
        ReadAs<long long>(obj, c.key, 77),  // NOLINT(google-runtime-int)
        ReadAs<double>(obj, c.key, 77.0)};
    for (int t = 0; t < kTypeCount; ++t) {
      SCOPED_TRACE(std::string("as ") + kTypeNames[t]);
      const Reading& reading = readings[t];
      const bool accepted = std::find(c.accepted_by.begin(), c.accepted_by.end(),
                                      static_cast<Type>(t)) != c.accepted_by.end();
      EXPECT_EQ(reading.is_type, accepted);
      EXPECT_EQ(reading.error, accepted ? "" : "Not a string" + AppendData(obj));
      // Optional reads of a rejected kind leave the output alone.
      EXPECT_EQ(reading.optional_error, "");
      if (!accepted) {
        EXPECT_TRUE(reading.optional_left_alone);
      }
    }
    for (const Converted& converted : c.converted) {
      EXPECT_EQ(readings[converted.type].value, converted.value)
          << "as " << kTypeNames[converted.type];
    }
  }
}

// A member stored as an unsigned integer, which parsing never makes (it
// stores what fits in int64 as signed), reads as long long when it fits.
TEST(GetJsonValue, UnsignedStoredMemberAsLongLong) {
  struct Case {
    Json::UInt64 stored;
    bool accepted;
  };
  const Json::UInt64 int64_max = static_cast<Json::UInt64>(INT64_MAX);
  for (const Case& c : {Case{42, true}, Case{int64_max, true}, Case{int64_max + 1, false}}) {
    SCOPED_TRACE(std::to_string(c.stored));
    Json::Value obj(Json::objectValue);
    obj["n"] = Json::Value(c.stored);
    ASSERT_EQ(obj["n"].type(), Json::uintValue);
    const Reading reading = ReadAs<long long>(obj, "n", 77);  // NOLINT(google-runtime-int)
    EXPECT_EQ(reading.is_type, c.accepted);
    EXPECT_EQ(reading.value, c.accepted ? std::to_string(c.stored) : "77");
  }
}

TEST(GetJsonValue, ContainerMustBeAnObject) {
  for (const char* text : {"null", "[1, 2]", "\"text\"", "42", "true"}) {
    SCOPED_TRACE(std::string("container ") + text);
    const Json::Value container = Parse(text);
    const std::string want = "Not an object" + AppendData(container);
    for (bool required : {true, false}) {
      SCOPED_TRACE(required ? "required" : "optional");
      int i = 9;
      EXPECT_EQ(ReadError(i, container, "uid", required), want);
      EXPECT_EQ(i, 9);
      Json::Value v = 9;
      EXPECT_EQ(ReadError(v, container, "uid", required), want);
      EXPECT_EQ(v, Json::Value(9));
    }
  }
}

TEST(GetJsonValue, MissingMember) {
  const Json::Value obj = Parse(R"({"a": 1})");
  const Json::Value before = obj;
  int i = 0;
  EXPECT_EQ(ReadError(i, obj, "uid", true), "Missing property: uid, data={\"a\":1}");
  EXPECT_EQ(ReadError(i, obj, "", true), "Missing property: , data={\"a\":1}");
  EXPECT_EQ(ReadError(i, obj, "uid", false), "");
  EXPECT_EQ(i, 0);
  Json::Value v = "kept";
  EXPECT_EQ(ReadError(v, obj, "x y\"z", true), "Missing property: x y\"z, data={\"a\":1}");
  EXPECT_EQ(ReadError(v, obj, "x", false), "");
  EXPECT_EQ(v, Json::Value("kept"));
  EXPECT_EQ(obj, before);  // nothing inserted
  EXPECT_EQ(obj.size(), 1u);
}

TEST(GetJsonValue, KeysAreWholeStrings) {
  Json::Value obj(Json::objectValue);
  obj[""] = 1;
  obj[std::string("a\0b", 3)] = 2;
  int i = 0;
  GetJsonValue(i, obj, "", true);
  EXPECT_EQ(i, 1);
  GetJsonValue(i, obj, std::string("a\0b", 3), true);
  EXPECT_EQ(i, 2);
  EXPECT_NE(ReadError(i, obj, "a", true), "");
}

TEST(GetJsonValue, AnyKindAsJsonValue) {
  const Json::Value obj = Parse(R"({"n": null, "a": [1, {"b": 2}], "o": {"x": "y"}, "s": "t"})");
  for (const char* key : {"n", "a", "o", "s"}) {
    Json::Value out = "preset";
    GetJsonValue(out, obj, key, true);
    EXPECT_EQ(out, obj[key]) << key;
  }
}

// Merge cases as (target, changes, result).
struct MergeCase {
  const char* target;
  const char* changes;
  const char* result;
};

void ExpectMerges(const std::vector<MergeCase>& cases) {
  for (const MergeCase& c : cases) {
    Json::Value target = Parse(c.target);
    JsonApplyChanges(target, Parse(c.changes));
    EXPECT_EQ(target, Parse(c.result))
        << c.changes << " applied to " << c.target << " gave " << JsonToString(target);
  }
}

TEST(JsonApplyChanges, Cases) {
  ExpectMerges({
      {R"({"a": 1})", "{}", R"({"a": 1})"},
      {R"({"a": 1, "b": 2})", R"({"a": null})", R"({"b": 2})"},
      {R"({"b": 2})", R"({"a": null})", R"({"b": 2})"},
      {R"({"a": {"x": 1}})", R"({"a": 5})", R"({"a": 5})"},
      {R"({"a": [3]})", R"({"a": [1, 2]})", R"({"a": [1, 2]})"},
      {R"({"a": {"y": 2}})", R"({"a": {"x": 1}})", R"({"a": {"x": 1, "y": 2}})"},
      {R"({"a": {"x": 1, "y": 2}})", R"({"a": {"x": null}})", R"({"a": {"y": 2}})"},
      {"{}", R"({"a": {"x": 1}})", R"({"a": {"x": 1}})"},
      {"{}", R"({"a": {}})", R"({"a": null})"},
      {"{}", R"({"a": {"b": null}})", R"({"a": null})"},
      {"null", R"({"a": 1})", R"({"a": 1})"},
      {"null", R"({"a": null})", "null"},
      {R"({"a": "text"})", R"({"a": {}})", R"({"a": "text"})"},
      {R"({"a": {"b": 0}})", R"({"a.b": 1})", R"({"a": {"b": 0}, "a.b": 1})"},
      {R"({"a": 1})", R"({"b": {"c": {"d": [true]}}})", R"({"a": 1, "b": {"c": {"d": [true]}}})"},
  });
}

// A non-empty change object that meets a member which is neither an object
// nor null replaces it as if it were absent; a change set that is not an
// object changes nothing.
TEST(JsonApplyChanges, TargetsThatHoldNoMembers) {
  ExpectMerges({
      {R"({"a": "text"})", R"({"a": {"x": 1}})", R"({"a": {"x": 1}})"},
      {R"({"a": [1, 2]})", R"({"a": {"x": 1}})", R"({"a": {"x": 1}})"},
      {R"({"a": 7})", R"({"a": {"x": null}})", R"({"a": null})"},
      {R"({"a": {"b": true}})", R"({"a": {"b": {"c": 1}}})", R"({"a": {"b": {"c": 1}}})"},
      {"5", R"({"a": 1})", R"({"a": 1})"},
      {"[1]", R"({"a": null})", "null"},
      {"\"s\"", "{}", "\"s\""},
      {R"({"a": 1})", "[1, 2]", R"({"a": 1})"},
      {R"({"a": 1})", R"([{"a": null}])", R"({"a": 1})"},
      {R"({"a": 1})", "null", R"({"a": 1})"},
      {R"({"a": 1})", "\"x\"", R"({"a": 1})"},
  });
}

// The merge patch examples of RFC 7396, Appendix A. The merge differs from
// the RFC in two places, both by design: a change object merges into an
// absent or null member without making it an object first, so one that adds
// nothing leaves null; and a change set that is not an object changes
// nothing instead of replacing the target.
TEST(JsonApplyChanges, MergePatchExamples) {
  struct Example {
    const char* target;
    const char* patch;
    const char* rfc_result;
    const char* our_result;  // nullptr: same as the RFC
  };
  const std::vector<Example> examples = {
      {R"({"a":"b"})", R"({"a":"c"})", R"({"a":"c"})", nullptr},
      {R"({"a":"b"})", R"({"b":"c"})", R"({"a":"b","b":"c"})", nullptr},
      {R"({"a":"b"})", R"({"a":null})", "{}", nullptr},
      {R"({"a":"b","b":"c"})", R"({"a":null})", R"({"b":"c"})", nullptr},
      {R"({"a":["b"]})", R"({"a":"c"})", R"({"a":"c"})", nullptr},
      {R"({"a":"c"})", R"({"a":["b"]})", R"({"a":["b"]})", nullptr},
      {R"({"a":{"b":"c"}})", R"({"a":{"b":"d","c":null}})", R"({"a":{"b":"d"}})", nullptr},
      {R"({"a":[{"b":"c"}]})", R"({"a":[1]})", R"({"a":[1]})", nullptr},
      {R"(["a","b"])", R"(["c","d"])", R"(["c","d"])", R"(["a","b"])"},
      {R"({"a":"b"})", R"(["c"])", R"(["c"])", R"({"a":"b"})"},
      {R"({"a":"foo"})", "null", "null", R"({"a":"foo"})"},
      {R"({"a":"foo"})", R"("bar")", R"("bar")", R"({"a":"foo"})"},
      {R"({"e":null})", R"({"a":1})", R"({"e":null,"a":1})", nullptr},
      {"[1,2]", R"({"a":"b","c":null})", R"({"a":"b"})", nullptr},
      {"{}", R"({"a":{"bb":{"ccc":null}}})", R"({"a":{"bb":{}}})", R"({"a":{"bb":null}})"},
  };
  for (const Example& e : examples) {
    SCOPED_TRACE(std::string(e.patch) + " on " + e.target);
    Json::Value target = Parse(e.target);
    JsonApplyChanges(target, Parse(e.patch));
    const Json::Value want = Parse(e.our_result != nullptr ? e.our_result : e.rfc_result);
    EXPECT_EQ(target, want) << "gave " << JsonToString(target);
    if (e.our_result != nullptr) {
      EXPECT_NE(target, Parse(e.rfc_result));
    }
  }
}

using JsonFile = test::PackagesFolderTest;

// A refused file says why in errno, whatever errno held before: 0 for a text
// that is not JSON, the system's error for a file that cannot be read.
TEST_F(JsonFile, RefusalSaysWhy) {
  struct Case {
    const char* name;
    std::string text;  // written to "file"; the link case reads "link"
    const char* path;
    int error;
  };
  ASSERT_EQ(symlink("file", "link"), 0);
  for (const Case& c : std::vector<Case>{{"not JSON", "[1,", "file", 0},
                                         {"a NUL byte", std::string("[1]\0", 4), "file", 0},
                                         {"a link", "[1]", "link", ELOOP},
                                         {"no file", "", "missing", ENOENT}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFile("file", c.text));
    JsonValue read;
    errno = EIO;
    EXPECT_FALSE(read.fromFile(c.path));
    EXPECT_EQ(errno, c.error);
  }
}

// toFile writes no text that fromFile would refuse: one at the bound (with
// its line break) is written and reads back; one byte more fails with EFBIG
// and leaves the old file, and nothing beside it.
TEST_F(JsonFile, WritesOnlyWhatReadsBack) {
  struct Case {
    const char* name;
    size_t text_size;  // with the quotes and the final line break
    bool written;
  };
  for (const Case& c :
       std::vector<Case>{{"at the bound, 64 MiB", std::size_t{64} << 20, true},
                         {"one byte past the bound", (std::size_t{64} << 20) + 1, false}}) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(test::WriteFile("file", "\"old\"\n"));
    const JsonValue value(std::string(c.text_size - 3, 'x'));
    errno = 0;
    ASSERT_EQ(value.toFile("file"), c.written);
    const int error = errno;
    EXPECT_EQ(test::FolderNames("."), (std::vector<std::string>{"dir", "file"}));
    JsonValue read;
    ASSERT_TRUE(read.fromFile("file"));
    if (c.written) {
      EXPECT_TRUE(read == value);
    } else {
      EXPECT_EQ(error, EFBIG);
      EXPECT_EQ(read.asString(), "old");
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The process's address space in bytes (VmSize), or 0.
unsigned long long AddressSpace() {  // NOLINT(google-runtime-int): rlimit's type
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}
#endif

// A value whose text passes the cap is refused as its text passes it: the
// text is never held in memory, so the save fails with EFBIG in an address
// space with room for the value and little more (a text held whole, 68 MiB
// and its growth, would fail with ENOMEM), and the old file stays.
TEST_F(JsonFile, StopsAtTheCapWithoutHoldingTheText) {
  ASSERT_TRUE(test::WriteFile("file", "\"old\"\n"));
  const test::ChildResult child = test::RunInChild([] {
    JsonValue value(Json::arrayValue);
    for (int i = 0; i < 34; ++i) value.append(std::string(std::size_t{2} << 20, 'x'));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers reserve more address space than this.
    const unsigned long long room = AddressSpace() + (std::uint64_t{32} << 20);  // NOLINT
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return test::ErrnoText("setrlimit");
#endif
    errno = 0;
    if (value.toFile("file")) return std::string("written");
    return errno == EFBIG ? std::string() : test::ErrnoText("toFile");
  });
  ASSERT_GT(child.pid, 0) << child.verdict;
  EXPECT_EQ(test::VerdictOf(child), "");
  EXPECT_EQ(test::FolderNames("."), (std::vector<std::string>{"dir", "file"}));
  std::string text;
  ASSERT_TRUE(test::ReadFile("file", &text));
  EXPECT_EQ(text, "\"old\"\n");
}

}  // namespace
}  // namespace orvane
