// GetJsonValue for every type, required and optional, on arbitrary JSON.
//
// Input: a JSON text, optionally followed by a NUL byte and a member name.
// Members of the parsed object are read too, so that each member kind meets
// each type. Invariants: the only exception is Error(kInvalidJsonValue)
// with the reason its case names; `out` changes only on success, to the
// member's value; the object is never changed.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"

namespace {

// Equality that takes a NaN as equal to itself, so that "unchanged" can be
// checked for values that hold one.
bool Same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

bool Same(const Json::Value& a, const Json::Value& b) {
  if (a.type() != b.type()) return false;
  if (a.type() == Json::realValue) return Same(a.asDouble(), b.asDouble());
  if (a.type() == Json::arrayValue) {
    if (a.size() != b.size()) return false;
    for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.type() == Json::objectValue) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const std::string name = it.name();
      const Json::Value* other = b.find(name.data(), name.data() + name.size());
      if (other == nullptr || !Same(*it, *other)) return false;
    }
    return true;
  }
  return a == b;
}

template <typename T>
bool Same(const T& a, const T& b) {
  return a == b;
}

template <typename T>
bool Accepts(const Json::Value& member) {
  return orvane::isJsonType<T>(member);
}
template <>
bool Accepts<Json::Value>(const Json::Value& /*member*/) {
  return true;
}

template <typename T>
T Converted(const Json::Value& member) {
  return orvane::asJsonType<T>(member);
}
template <>
Json::Value Converted<Json::Value>(const Json::Value& member) {
  return member;
}

template <typename T>
void CheckRead(const Json::Value& obj, const std::string& key, const T& preset) {
  const Json::Value* member =
      obj.isObject() ? obj.find(key.data(), key.data() + key.size()) : nullptr;
  for (const bool required : {false, true}) {
    T out = preset;
    try {
      orvane::GetJsonValue(out, obj, key, required);
    } catch (const orvane::Error& e) {
      FUZZ_CHECK(e.code() == orvane::Error::kInvalidJsonValue);
      FUZZ_CHECK(Same(out, preset));
      FUZZ_CHECK(std::strcmp(e.what(), e.reason().c_str()) == 0);
      const std::string& reason = e.reason();
      const std::string data = orvane::AppendData(obj);
      if (!obj.isObject()) {
        FUZZ_CHECK(reason == "Not an object" + data);
      } else if (member == nullptr) {
        FUZZ_CHECK(required);
        FUZZ_CHECK(reason == "Missing property: " + key + data);
      } else {
        FUZZ_CHECK(required && !Accepts<T>(*member));
        FUZZ_CHECK(reason == "Not a string" + data);
      }
      continue;
    }
    FUZZ_CHECK(obj.isObject());
    if (member != nullptr && Accepts<T>(*member)) {
      FUZZ_CHECK(Same(out, Converted<T>(*member)));
    } else {
      FUZZ_CHECK(!required);
      FUZZ_CHECK(Same(out, preset));
    }
  }
}

void CheckAllTypes(const Json::Value& obj, const std::string& key) {
  CheckRead<std::string>(obj, key, "preset");
  CheckRead<bool>(obj, key, true);
  CheckRead<int>(obj, key, -7);
  CheckRead<unsigned int>(obj, key, 7u);
  CheckRead<long long>(obj, key, -7LL);  // NOLINT(google-runtime-int)
  CheckRead<double>(obj, key, 0.25);
  CheckRead<Json::Value>(obj, key, Json::Value("preset"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* begin = reinterpret_cast<const char*>(data);
  const char* end = begin + size;
  const char* nul = std::find(begin, end, '\0');
  Json::Value obj;
  if (!orvane::fuzz::ParseJson(begin, nul, /*special_floats=*/true, obj)) return 0;

  std::vector<std::string> keys;
  if (nul != end) keys.emplace_back(nul + 1, end);
  if (obj.isObject()) {
    // A few names are enough to meet every kind; each failed read writes the
    // whole object into its reason, so all of a large object would be slow.
    const std::vector<std::string> names = obj.getMemberNames();
    for (size_t i = 0; i < names.size() && i < 16; ++i) keys.push_back(names[i]);
  }
  if (keys.empty()) keys.emplace_back();

  const Json::Value before = obj;
  for (const std::string& key : keys) CheckAllTypes(obj, key);
  FUZZ_CHECK(Same(obj, before));
  return 0;
}
