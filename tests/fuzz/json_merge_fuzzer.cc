// JsonApplyChanges on arbitrary JSON.
//
// Input: the target's JSON text, a NUL byte, the change set's JSON text;
// without a NUL byte the one text is both. Invariants: every change member
// took effect as its kind says (null removes, an object merges one level
// down, anything else replaces), every other member is unchanged, and the
// result serialises to ASCII text that parses back, as strict JSON, to the
// same value (to one whose strings are all UTF-8, when some string of the
// result is not).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "orvane/common/json.h"

namespace {

const Json::Value* Member(const Json::Value& object, const std::string& name) {
  return object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
}

// `after` is what merging `changes` into `before` must give.
void CheckMerged(const Json::Value& before, const Json::Value& changes, const Json::Value& after) {
  if (!changes.isObject() || changes.empty()) {
    FUZZ_CHECK(after == before);
    return;
  }
  // Members are merged into an object; any other target counts as absent.
  const Json::Value base = before.isObject() ? before : Json::Value();
  FUZZ_CHECK(after.isObject() || after.isNull());
  for (const std::string& name : changes.getMemberNames()) {
    const Json::Value& change = *Member(changes, name);
    const Json::Value* now = Member(after, name);
    const Json::Value* was = Member(base, name);
    if (change.isNull()) {
      FUZZ_CHECK(now == nullptr);
    } else if (change.isObject()) {
      FUZZ_CHECK(now != nullptr);
      CheckMerged(was != nullptr ? *was : Json::Value(), change, *now);
    } else {
      FUZZ_CHECK(now != nullptr && *now == change);
    }
  }
  if (after.isNull()) {
    FUZZ_CHECK(base.isNull());
    return;
  }
  for (const std::string& name : after.getMemberNames()) {
    if (Member(changes, name) != nullptr) continue;
    const Json::Value* was = Member(base, name);
    FUZZ_CHECK(was != nullptr && *was == *Member(after, name));
  }
  if (base.isObject()) {
    for (const std::string& name : base.getMemberNames()) {
      FUZZ_CHECK(Member(after, name) != nullptr || Member(changes, name) != nullptr);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  const char* nul = std::find(begin, end, '\0');
  Json::Value target;
  Json::Value changes;
  if (!orvane::fuzz::ParseJson(begin, nul, /*special_floats=*/false, target)) return 0;
  if (nul == end) {
    changes = target;
  } else if (!orvane::fuzz::ParseJson(nul + 1, end, /*special_floats=*/false, changes)) {
    return 0;
  }

  Json::Value result = target;
  orvane::JsonApplyChanges(result, changes);
  CheckMerged(target, changes, result);

  const std::string text = orvane::JsonToString(result);
  FUZZ_CHECK(orvane::fuzz::IsAscii(text));
  Json::Value reparsed;
  FUZZ_CHECK(orvane::fuzz::ParseStrictJson(text, reparsed));
  FUZZ_CHECK(orvane::fuzz::AllStringsUtf8(reparsed));
  if (orvane::fuzz::AllStringsUtf8(result)) FUZZ_CHECK(reparsed == result);
  return 0;
}
