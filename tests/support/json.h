// JSON for test code: parsing expected values from text, and comparing values
// by their canonical text.
#ifndef ORVANE_TESTS_SUPPORT_JSON_H_
#define ORVANE_TESTS_SUPPORT_JSON_H_

#include <json/json.h>

#include <string>
#include <vector>

#include "orvane/common/json.h"

namespace orvane {
namespace test {

// `text` parsed by jsoncpp's default reader. Text that does not parse fails
// the current test, naming the text and the reader's errors, and gives what
// the reader made of it.
Json::Value Parse(const std::string& text);

// The library's canonical text of `value`: values that differ only in being
// stored as signed or unsigned integers compare equal.
inline std::string Text(const Json::Value& value) { return JsonToString(value); }

// The names in the public JSON parsing corpus at `folder` (the test's
// ORVANE_JSON_CORPUS_DIR), sorted, into `*names`. Test data the repository
// does not hold: when it cannot be listed, the current test fails with
// ORVANE_REQUIRE_CORPUS=1 (CI) and is skipped otherwise, and the caller
// returns on IsSkipped() or HasFatalFailure().
void ListCorpus(const std::string& folder, std::vector<std::string>* names);

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_JSON_H_
