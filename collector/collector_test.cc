// The usage records and the registry in memory, as root in the test sandbox
// (the registry's file is record_file_test.cc's).
#include "orvane/collector/collector.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "orvane/common/error.h"
#include "support/errors.h"
#include "support/json.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace collector {
namespace {

// The constructor starts both fields at 0 and reads "search_count" as optional, so a count that is
// absent, of another kind or out of range leaves 0 and raises no error. Negative counts are kept
// as they are: -4 stays -4, and -2147483648 still fits while -2147483649 falls back to 0.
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
    const User user(test::Parse(c.json));
    EXPECT_EQ(user.uid(), c.uid);
    EXPECT_EQ(user.search_count(), c.count);
    // Only the two members are written back, uid as an unsigned value.
    const Json::Value json = user.asJson();
    // jsoncpp returns member names sorted, so this holds whatever order asJson assigns them in.
    EXPECT_EQ(json.getMemberNames(), (std::vector<std::string>{"search_count", "uid"}));
    EXPECT_TRUE(json["uid"].isUInt());
    EXPECT_EQ(json["uid"].asUInt(), c.uid);
    // The exact type is compared because isInt() would also pass an unsigned value or a real such
    // as 5.0. The input 5.0 must come back as a plain integer.
    EXPECT_EQ(json["search_count"].type(), Json::intValue);
    EXPECT_EQ(json["search_count"].asInt(), c.count);
  }
  EXPECT_EQ(JsonToString(User(test::Parse(R"({"uid": 4294967295})")).asJson()),
            R"({"search_count":0,"uid":4294967295})");
}

// Unlike the count, "uid" is required, so the same kinds of mismatch that default a count to 0
// throw here. The expected texts pin the whole message, including the offending value in compact
// form.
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
    EXPECT_EQ(test::CodeOf([&] { User user(test::Parse(c.json)); }, &what),
              Error::kInvalidJsonValue);
    EXPECT_EQ(what, c.reason);
  }
}

TEST(User, CountsAnyQueryAndSaturates) {
  // Two below INT_MAX, so the four queries go 2147483646, 2147483647 and then twice stay put: the
  // loop both reaches the limit and runs past it.
  User user(test::Parse(R"({"uid": 1, "search_count": 2147483645})"));
  for (const Json::Value& query : {Json::Value(), Json::Value(Json::objectValue),
                                   Json::Value("text"), test::Parse("[1,{}]")}) {
    user.RecordQuery(query);
  }
  EXPECT_EQ(user.search_count(), INT_MAX);
  user.RecordQuery(Json::Value());
  EXPECT_EQ(user.search_count(), INT_MAX);
}

// Even the in-memory tests need the sandbox, since constructing a Collector runs Load, which
// switches to root and looks for the record file.
class Registry : public test::SandboxTest {};

TEST_F(Registry, CountsInMemory) {
  Collector collector;  // no file: empty
  EXPECT_EQ(test::Text(collector.Dump()), test::Text(Json::Value(Json::arrayValue)));
  // Ids 5, 3, 5: the third call finds the first record again, so the dump lists 5 before 3, in
  // order of first use and not by id.
  collector.RecordQuery(5, Json::Value());
  collector.RecordQuery(3, Json::Value("q"));
  collector.RecordQuery(5, Json::Value(Json::objectValue));
  EXPECT_EQ(test::Text(collector.Dump()),
            test::Text(test::Parse(R"([{"uid":5,"search_count":2},{"uid":3,"search_count":1}])")));

  // Looking up an unknown id appends its record but counts no search.
  const std::shared_ptr<User> seven = collector.GetUser(7);
  EXPECT_EQ(seven->search_count(), 0);
  const std::shared_ptr<User> again = collector.GetUser(7);
  // Pointer equality: both calls must return the same object, not an equal copy, so that a count
  // made through one shows through the other and in Dump.
  EXPECT_EQ(seven, again);
  again->RecordQuery(Json::Value());
  EXPECT_EQ(seven->search_count(), 1);
  // Ids 5, 3 and 7; the second lookup of 7 added nothing.
  EXPECT_EQ(collector.Dump().size(), 3u);
  EXPECT_EQ(test::Text(collector.Dump()[2]),
            test::Text(test::Parse(R"({"uid":7,"search_count":1})")));
  EXPECT_EQ(seven.use_count(), 3);  // the registry and the two callers
  EXPECT_TRUE(test::DrainLog().empty());
}

TEST_F(Registry, RecordsOutliveTheRegistry) {
  // Declared outside the block so that it is still held after the registry is destroyed.
  std::shared_ptr<User> kept;
  {
    Collector collector;
    collector.RecordQuery(42, Json::Value());
    collector.RecordQuery(42, Json::Value());
    kept = collector.GetUser(42);
  }
  // The registry's vector gave up its share on destruction, leaving this pointer as the sole
  // owner.
  EXPECT_EQ(kept.use_count(), 1);
  EXPECT_EQ(test::Text(kept->asJson()), test::Text(test::Parse(R"({"uid":42,"search_count":2})")));
}

}  // namespace
}  // namespace collector
}  // namespace orvane
