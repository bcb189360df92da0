#include "orvane/common/json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/common/error.h"

namespace orvane {
namespace {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << text << ": " << errors;
  return value;
}

// Runs GetJsonValue<T> and reports the error's code and reason, or "" when
// nothing was thrown.
template <typename T>
std::string ReadError(T& out, const Json::Value& obj, const std::string& key, bool required) {
  try {
    GetJsonValue(out, obj, key, required);
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), Error::kInvalidJsonValue);
    return e.what();
  }
  return "";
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

// Which member kinds each type accepts: the JSON library's convertibility
// rules, except long long, which takes stored integers only.
TEST(GetJsonValue, AcceptanceByMemberKind) {
  const Json::Value obj = Parse(R"({
      "str": "5", "empty": "", "true": true, "null": null, "neg": -3, "zero": 0,
      "u32max": 4294967295, "two32": 4294967296, "u64max": 18446744073709551615,
      "real5": 5.0, "real55": 5.5, "realneg": -1.5, "realbig": 1e300,
      "array": [1], "object": {"x": 1}})");
  struct Case {
    const char* key;
    // Accepted as std::string, bool, int, unsigned int, long long, double.
    const char* accepts;
  };
  const std::vector<Case> cases = {
      {"str", "y....."},     {"empty", "y....."}, {"true", "yyyy.y"},   {"null", "yyyy.y"},
      {"neg", "yyy.yy"},     {"zero", "yyyyyy"},  {"u32max", "yy.yyy"}, {"two32", "yy..yy"},
      {"u64max", "yy...y"},  {"real5", "yyyy.y"}, {"real55", "yyyy.y"}, {"realneg", "yyy..y"},
      {"realbig", "yy...y"}, {"array", "......"}, {"object", "......"},
  };
  for (const Case& c : cases) {
    const std::string accepts = c.accepts;
    std::string s = "preset";
    bool b = false;
    int i = 77;
    unsigned int u = 77;
    long long ll = 77;  // NOLINT(google-runtime-int)
    double d = 77;
    const std::vector<std::string> errors = {
        ReadError(s, obj, c.key, true),  ReadError(b, obj, c.key, true),
        ReadError(i, obj, c.key, true),  ReadError(u, obj, c.key, true),
        ReadError(ll, obj, c.key, true), ReadError(d, obj, c.key, true)};
    const std::vector<bool> accepted = {
        isJsonType<std::string>(obj[c.key]), isJsonType<bool>(obj[c.key]),
        isJsonType<int>(obj[c.key]),         isJsonType<unsigned int>(obj[c.key]),
        isJsonType<long long>(obj[c.key]),  // NOLINT
        isJsonType<double>(obj[c.key])};
    for (size_t t = 0; t < 6; ++t) {
      const bool want = accepts[t] == 'y';
      EXPECT_EQ(accepted[t], want) << c.key << " as type #" << t;
      if (want) {
        EXPECT_EQ(errors[t], "") << c.key << " as type #" << t;
      } else {
        EXPECT_EQ(errors[t], "Not a string" + AppendData(obj)) << c.key << " as type #" << t;
      }
    }
    // Optional reads of a rejected kind leave the output alone.
    std::string s2 = "preset";
    int i2 = 77;
    unsigned int u2 = 77;
    long long ll2 = 77;  // NOLINT(google-runtime-int)
    EXPECT_EQ(ReadError(s2, obj, c.key, false), "");
    EXPECT_EQ(ReadError(i2, obj, c.key, false), "");
    EXPECT_EQ(ReadError(u2, obj, c.key, false), "");
    EXPECT_EQ(ReadError(ll2, obj, c.key, false), "");
    if (accepts[0] != 'y') {
      EXPECT_EQ(s2, "preset") << c.key;
    }
    if (accepts[2] != 'y') {
      EXPECT_EQ(i2, 77) << c.key;
    }
    if (accepts[3] != 'y') {
      EXPECT_EQ(u2, 77u) << c.key;
    }
    if (accepts[4] != 'y') {
      EXPECT_EQ(ll2, 77) << c.key;
    }
  }
}

TEST(GetJsonValue, ConvertedValues) {
  const Json::Value obj = Parse(R"({"str": "5", "true": true, "null": null, "neg": -3,
      "u32max": 4294967295, "two32": 4294967296, "real55": 5.5, "big": 9223372036854775807})");
  int i = 0;
  GetJsonValue(i, obj, "real55", true);
  EXPECT_EQ(i, 5);
  GetJsonValue(i, obj, "true", true);
  EXPECT_EQ(i, 1);
  GetJsonValue(i, obj, "null", true);
  EXPECT_EQ(i, 0);
  unsigned int u = 0;
  GetJsonValue(u, obj, "u32max", true);
  EXPECT_EQ(u, 4294967295u);
  long long ll = 0;  // NOLINT(google-runtime-int)
  GetJsonValue(ll, obj, "two32", true);
  EXPECT_EQ(ll, 4294967296LL);
  GetJsonValue(ll, obj, "big", true);
  EXPECT_EQ(ll, 9223372036854775807LL);
  GetJsonValue(ll, obj, "neg", true);
  EXPECT_EQ(ll, -3);
  std::string s;
  GetJsonValue(s, obj, "str", true);
  EXPECT_EQ(s, "5");
  GetJsonValue(s, obj, "neg", true);
  EXPECT_EQ(s, "-3");
  bool b = true;
  GetJsonValue(b, obj, "null", true);
  EXPECT_FALSE(b);
  double d = 0;
  GetJsonValue(d, obj, "u32max", true);
  EXPECT_EQ(d, 4294967295.0);
}

TEST(GetJsonValue, ContainerMustBeAnObject) {
  for (const char* text : {"null", "[1, 2]", "\"text\"", "42", "true"}) {
    const Json::Value container = Parse(text);
    const std::string want = "Not an object" + AppendData(container);
    for (bool required : {true, false}) {
      int i = 9;
      EXPECT_EQ(ReadError(i, container, "uid", required), want) << text;
      EXPECT_EQ(i, 9);
      Json::Value v = 9;
      EXPECT_EQ(ReadError(v, container, "uid", required), want) << text;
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
    Json::Value target = Parse(e.target);
    JsonApplyChanges(target, Parse(e.patch));
    const Json::Value want = Parse(e.our_result != nullptr ? e.our_result : e.rfc_result);
    EXPECT_EQ(target, want) << e.patch << " on " << e.target << " gave " << JsonToString(target);
    if (e.our_result != nullptr) {
      EXPECT_NE(target, Parse(e.rfc_result));
    }
  }
}

}  // namespace
}  // namespace orvane
