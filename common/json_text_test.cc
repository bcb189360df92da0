#include "orvane/common/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/json.h"
#include "support/files.h"
#include "support/json.h"

namespace orvane {
namespace internal {
namespace {

std::uint64_t CountWhole(std::string_view text) {
  JsonValueCounter counter;
  counter.Add(text);
  return counter.count();
}

// The count of `text` fed in two pieces cut at every offset, and byte by
// byte; the whole text's count when all of them agree, else UINT64_MAX.
std::uint64_t CountCutAnywhere(std::string_view text) {
  const std::uint64_t whole = CountWhole(text);
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    JsonValueCounter counter;
    counter.Add(text.substr(0, cut));
    counter.Add(text.substr(cut));
    if (counter.count() != whole) return UINT64_MAX;
  }
  JsonValueCounter bytes;
  for (const char c : text) bytes.Add(std::string_view(&c, 1));
  return bytes.count() == whole ? whole : UINT64_MAX;
}

TEST(JsonValueCounter, Cases) {
  struct Case {
    const char* text;
    std::uint64_t values;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"0", 1},
      {"  -12.5e+3 ", 1},
      {"true", 1},
      {"[]", 1},
      {"[0,0,0]", 4},
      {"[ 0 , null , false ]", 4},
      {R"({"search_count":0,"uid":0})", 3},
      {R"([{"search_count":0,"uid":0},{"search_count":12,"uid":4294967295}])", 7},
      // Member names are not values, with or without blanks before the colon.
      {R"({"a" : "b", "c"	:{}})", 3},
      // Brackets, commas, colons, quotes and digits inside strings are text.
      {R"(["[{,:1}]", "a\"b:[0]", "\\", "x\\\"y"])", 5},
      {R"({"k\"": "v\\"})", 2},
      {R"("ab)", 1},  // a string still open
      {R"("ab\)", 1},
      {R"("ab")", 1},
      // Invalid texts count every value a parser could build on the way.
      {"[0,0,", 3},
      {R"(["a":0])", 2},
      {"[[[[", 4},
      {"01-2e", 1},
      {"[0 0 0]", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CountCutAnywhere(c.text), c.values);
  }
}

// The values of a parsed tree, the root included.
std::uint64_t TreeValues(const Json::Value& value) {
  std::uint64_t values = 1;
  for (const Json::Value& member : value) values += TreeValues(member);
  return values;
}

// Every file of the public JSON parsing corpus that fromFile parses counts
// exactly the values of its tree (more where a duplicate member name folds
// two members into one).
TEST(JsonValueCounter, AgreesWithTheParserOnTheCorpus) {
  const std::string corpus = ORVANE_JSON_CORPUS_DIR;
  std::vector<std::string> names;
  test::ListCorpus(corpus, &names);
  if (IsSkipped() || HasFatalFailure()) return;
  int parsed = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string path = corpus + "/" + name;
    JsonValue tree;
    if (!tree.fromFile(path)) continue;
    ++parsed;
    std::string text;
    ASSERT_TRUE(test::ReadFile(path, &text));
    const std::uint64_t counted = CountCutAnywhere(text);
    if (name.find("duplicated_key") != std::string::npos) {
      EXPECT_GT(counted, TreeValues(tree));
    } else {
      EXPECT_EQ(counted, TreeValues(tree));
    }
  }
  EXPECT_GT(parsed, 100);
}

}  // namespace
}  // namespace internal
}  // namespace orvane
