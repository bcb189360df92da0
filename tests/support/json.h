// JSON for test code: parsing expected values from text, and comparing values
// by their canonical text.
#ifndef ORVANE_TESTS_SUPPORT_JSON_H_
#define ORVANE_TESTS_SUPPORT_JSON_H_

#include <json/json.h>

#include <string>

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

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_JSON_H_
