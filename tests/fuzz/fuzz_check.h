// Invariant checks for the fuzz targets and the JSON reading they share.
#ifndef ORVANE_TESTS_FUZZ_FUZZ_CHECK_H_
#define ORVANE_TESTS_FUZZ_FUZZ_CHECK_H_

#include <iconv.h>
#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

// A broken invariant prints itself and aborts; libFuzzer reports that as a
// crash and keeps the input.
#define FUZZ_CHECK(condition)                                                                \
  do {                                                                                       \
    if (!(condition)) {                                                                      \
      std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                          \
    }                                                                                        \
  } while (false)

namespace orvane {
namespace fuzz {

// Parses [begin, end) with a reader from `builder`; false for text it rejects
// or nests past its depth limit.
inline bool ParseWith(const Json::CharReaderBuilder& builder, const char* begin, const char* end,
                      Json::Value& out) {
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  try {
    return reader->parse(begin, end, &out, &errors);
  } catch (const Json::Exception&) {
    return false;  // nested past the depth limit
  }
}

// Parses [begin, end) with jsoncpp's default (lenient) reader, which also
// keeps comments with the values, plus NaN and infinities when
// `special_floats`. False for text it rejects.
inline bool ParseJson(const char* begin, const char* end, bool special_floats, Json::Value& out) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = special_floats;
  return ParseWith(builder, begin, end, out);
}

// Parses `text` as strict JSON (RFC 8259 as jsoncpp sees it: no comments,
// nothing after the value; a scalar root and repeated names are allowed).
inline bool ParseStrictJson(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["strictRoot"] = false;
  builder["rejectDupKeys"] = false;
  return ParseWith(builder, text.data(), text.data() + text.size(), out);
}

// True when `text` is valid UTF-8 (glibc's decoder: no overlong forms, no
// surrogates, nothing past U+10FFFF).
inline bool IsUtf8(const std::string& text) {
  static const iconv_t decoder = iconv_open("UTF-32LE", "UTF-8");
  // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value
  FUZZ_CHECK(decoder != reinterpret_cast<iconv_t>(-1));
  iconv(decoder, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  while (in_left > 0) {
    char buffer[1024];
    char* out = buffer;
    size_t out_left = sizeof(buffer);
    if (iconv(decoder, &in, &in_left, &out, &out_left) == static_cast<size_t>(-1) &&
        errno != E2BIG) {
      return false;
    }
  }
  return true;
}

// True when every string and member name in `value` is valid UTF-8.
inline bool AllStringsUtf8(const Json::Value& value) {
  if (value.isString()) return IsUtf8(value.asString());
  if (value.isArray()) {
    for (const Json::Value& element : value) {
      if (!AllStringsUtf8(element)) return false;
    }
  }
  if (value.isObject()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!IsUtf8(it.name()) || !AllStringsUtf8(*it)) return false;
    }
  }
  return true;
}

// True when `text` holds only ASCII bytes.
inline bool IsAscii(const std::string& text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

}  // namespace fuzz
}  // namespace orvane

#endif  // ORVANE_TESTS_FUZZ_FUZZ_CHECK_H_
