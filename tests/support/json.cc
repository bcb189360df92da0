/*
 * Turns JSON text into values for tests and lists corpus files, reporting trouble through
 * GoogleTest's state instead of return values.
 */
#include "support/json.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "support/files.h"

namespace orvane {
namespace test {

Json::Value Parse(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  // newCharReader() hands ownership to the caller, so the unique_ptr frees the reader.
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors))
      << text << ": " << errors;
  return value;
}

void ListCorpus(const std::string& folder, std::vector<std::string>* names) {
  if (ListFolder(folder, names)) return;
  const std::string missing =
      "no JSON corpus at " + folder +
      ": the JSON parsing test suite's test_parsing files (y_*.json, n_*.json, i_*.json). "
      "Put that folder there, or configure with -DORVANE_JSON_CORPUS_DIR=FOLDER";
  const char* required = std::getenv("ORVANE_REQUIRE_CORPUS");
  // Just the exact text "1" makes a missing corpus a failure; unset, empty or "true" skips the
  // test.
  if (required != nullptr && std::strcmp(required, "1") == 0) {
    FAIL() << missing << " (ORVANE_REQUIRE_CORPUS=1: the corpus must be there)";
  }
  // Like FAIL, this returns from ListCorpus alone; the calling test body runs on.
  GTEST_SKIP() << missing;
}

}  // namespace test
}  // namespace orvane
