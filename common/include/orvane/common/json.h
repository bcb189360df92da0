// JSON helpers shared by the search service's components.
//
// - JsonValue: a Json::Value with the file and text operations the record
//   file needs (fromFile, toFile, toString). It adds no data of its own, so a
//   Json::Value converts to it and back by plain copy.
// - GetJsonValue<T>: typed, checked read of one member of an object, for
//   std::string, bool, int, unsigned int, long long, double and Json::Value.
// - JsonApplyChanges: merges a change set into an object in place.
//
// Nothing here keeps state or takes a lock; concurrent reads of one value are
// safe while no thread modifies it.
#ifndef ORVANE_COMMON_JSON_H_
#define ORVANE_COMMON_JSON_H_

#include <cstdint>
#include <string>
#include <utility>

#include "orvane/common/export.h"

// jsoncpp marks nothing for export; its types must keep default visibility so
// that the instances below, which name them, stay exported.
#pragma GCC visibility push(default)
#include <json/json.h>
#pragma GCC visibility pop

namespace orvane {

// The largest file JsonValue::fromFile reads, and the largest that toFile
// writes: 64 MiB. It bounds the text; kMaxJsonValues bounds the tree parsed
// from it. A usage record takes 25 bytes of text besides the digits of its id
// and count: with 7-digit ids and counts below 1,000 about 1.95 million
// records fit, with the widest values (46 bytes a record) about 1.46 million.
constexpr std::uint64_t kMaxJsonFileSize = std::uint64_t{64} << 20;

// The most JSON values (objects, arrays and scalars at every depth; member
// names are not values) that fromFile accepts in one text, and that toFile
// writes. A parse tree costs far more a value than its text does (a bare 0
// takes two bytes of text and about 70 of tree on the appliance), so the size
// cap alone lets a 64 MiB file need gigabytes; this bound keeps the tree of
// any file that loads close to what the largest usage record file needs.
//
// It is the value count of the largest file the collector's Save writes, so
// no such file is refused: Save's smallest record renders as
// {"search_count":0,"uid":0}, 26 bytes, each record but the last is followed
// by a comma, and the array's brackets and the final line break add 3 bytes.
// n records take 27n + 2 bytes, so at most (kMaxJsonFileSize - 2) / 27 =
// 2,485,513 fit the cap, each 3 values (the object and its two numbers),
// with the array: 7,456,540 values. On the appliance a Load then costs at
// most about 845 MB at its peak, whatever the file's shape, and about 600 MB
// for 7-digit ids at the cap (README, memory on the appliance).
constexpr std::uint64_t kMaxJsonValues = 3 * ((kMaxJsonFileSize - 2) / 27) + 1;

// A Json::Value with file and text operations.
class ORVANE_EXPORT JsonValue : public Json::Value {
 public:
  using Json::Value::Value;
  JsonValue() = default;
  // Implicit by design: a Json::Value is a JsonValue as it stands.
  JsonValue(const Json::Value& other)  // NOLINT(google-explicit-constructor)
      : Json::Value(other) {}
  JsonValue(Json::Value&& other) noexcept  // NOLINT(google-explicit-constructor)
      : Json::Value(std::move(other)) {}

  // Reads the file at `path` and parses it as one JSON document (RFC 8259)
  // into this value. A top-level scalar is a valid document. Strings are taken
  // as their bytes, UTF-8 or not (JsonToString says how such strings are
  // written). Never throws. On success errno is 0.
  //
  // Returns false, leaving this value unchanged, when:
  //   - the file cannot be opened or read, or is not a regular file; errno
  //     says why (EINVAL for a file of another type). It is opened without
  //     following a symbolic link and without blocking, so a link or a FIFO at
  //     `path` answers false at once;
  //   - it holds more than kMaxJsonFileSize bytes; errno is EFBIG, and
  //     nothing is read;
  //   - its text holds more than kMaxJsonValues values, valid JSON or not;
  //     errno is EFBIG, and nothing is parsed;
  //   - memory runs out while it is read or parsed; errno is ENOMEM;
  //   - its text is not valid JSON; errno is 0. Comments, trailing commas,
  //     text after the document, a NUL byte anywhere and an empty file are
  //     invalid, and arrays and objects nest at most 256 deep.
  // jsoncpp's lexer is laxer than RFC 8259 in two respects that are kept: some
  // malformed numbers ("-01", "2.", "-", "2.e3") and raw control characters
  // inside strings are accepted.
  bool fromFile(const std::string& path);

  // Writes this value as compact JSON text (one line and a final line break)
  // to `path`, replacing the file atomically and durably through the
  // library's file layer, with its default wait for the folder's lock (two
  // minutes). Never throws. The text is rendered through a 64 KiB buffer
  // straight into the new file, never held whole in memory. How the replace
  // goes step by step (the new file, the folder's lock, the removal of killed
  // writers' temporaries, the mode, the file systems on which it holds across
  // a crash) and what each failure leaves are told at ReplaceFileSync, in
  // common/internal/orvane/common/file_io.h (in the source, not installed).
  // In short: writers of a folder that can be locked take turns, and the last
  // one's value is the file's; a failure leaves the old file exactly as it
  // was, but for a failed sync of the folder after the rename, which leaves
  // the new file in place, its durability unknown.
  //
  // Returns false, with errno set to the cause, when the replace fails
  // (ENOMEM when memory runs out), or when the text with its line break would
  // be longer than kMaxJsonFileSize or hold more than kMaxJsonValues values
  // (EFBIG), so that fromFile could not read it back: the writing stops as
  // soon as the text passes either, no new file is left, and the old file is
  // exactly as it was.
  bool toFile(const std::string& path) const;

  // Compact one-line JSON text of this value.
  std::string toString() const;
};

// Compact one-line JSON text of `value`; what JsonValue::toString returns.
// Comments a reader kept with the value are left out. The text is ASCII:
// other characters are written as \u escapes, and each byte sequence that is
// not UTF-8 as U+FFFD. So the text is always valid JSON, but a string that is
// not UTF-8 does not read back as it was (two member names can even come out
// alike). Throws std::bad_alloc when memory runs out: never a short text.
ORVANE_EXPORT std::string JsonToString(const Json::Value& value);

// True when `v` holds a value that GetJsonValue<T> accepts for T. For
// long long only values stored as integers pass, and only those that fit
// (an unsigned value above 2^63 - 1 does not); for the other types the
// convertibility rules of Json::Value::isConvertibleTo apply.
template <typename T>
bool isJsonType(const Json::Value& v);
// The value of `v` as T; assumes isJsonType<T>(v).
template <typename T>
T asJsonType(const Json::Value& v);

// Reads member `key` of `obj` into `out`.
//
// Throws Error(kInvalidJsonValue), its reason ending in AppendData(obj), when:
//   - `obj` is not an object, whatever `required` says: "Not an object";
//   - `required` and the member is absent: "Missing property: <key>";
//   - `required` and the member's value fails isJsonType<T>, for every T:
//     "Not a string".
// An optional member that is absent or of another kind leaves `out`
// untouched, so preset the default. `out` is written only on success, and
// `obj` is never changed (no member is inserted). Exported for the six types
// named at the top of this file.
template <typename T>
ORVANE_EXPORT void GetJsonValue(T& out, const Json::Value& obj, const std::string& key,
                                bool required);

// The same for a member of any kind: `out` becomes a copy of the member's
// value (null, arrays and objects included); no type test.
template <>
ORVANE_EXPORT void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& obj,
                                             const std::string& key, bool required);

// ", data=" followed by JsonToString(data): the suffix of the reader's reasons.
ORVANE_EXPORT std::string AppendData(const Json::Value& data);

// Applies the change set `changes` to `target` in place. Each member of
// `changes` acts on the member of `target` with the same name (names are taken
// whole, no path syntax):
//
//   change member      target member       after the merge
//   null               present             removed
//   null               absent              still absent
//   scalar or array    present or absent   a copy of the change member
//   object             object or null      merged by these rules, one level down
//   object             absent              created as null, then merged
//   object, not empty  scalar or array     replaced by null, then merged
//   object, empty      scalar or array     unchanged
//
// Scalars are strings, numbers and booleans. A null target takes members as an
// object does; when none is written (an empty change object, or one that only
// removes) it stays null. `target` itself follows the last two rows, so the
// result is always a valid JSON value. A `changes` that is not an object has
// no members and leaves `target` unchanged. `changes` must not be `target` or
// a part of it. Only the JSON library's own exceptions (out of memory) pass
// through, with the members applied so far left applied.
ORVANE_EXPORT void JsonApplyChanges(Json::Value& target, const Json::Value& changes);

// The exported instances of the templates above, for the six member types.
template <>
ORVANE_EXPORT bool isJsonType<std::string>(const Json::Value& v);
template <>
ORVANE_EXPORT bool isJsonType<bool>(const Json::Value& v);
template <>
ORVANE_EXPORT bool isJsonType<int>(const Json::Value& v);
template <>
ORVANE_EXPORT bool isJsonType<unsigned int>(const Json::Value& v);
template <>
ORVANE_EXPORT bool isJsonType<long long>(const Json::Value& v);  // NOLINT(google-runtime-int)
template <>
ORVANE_EXPORT bool isJsonType<double>(const Json::Value& v);

template <>
ORVANE_EXPORT std::string asJsonType<std::string>(const Json::Value& v);
template <>
ORVANE_EXPORT bool asJsonType<bool>(const Json::Value& v);
template <>
ORVANE_EXPORT int asJsonType<int>(const Json::Value& v);
template <>
ORVANE_EXPORT unsigned int asJsonType<unsigned int>(const Json::Value& v);
template <>
ORVANE_EXPORT long long asJsonType<long long>(const Json::Value& v);  // NOLINT(google-runtime-int)
template <>
ORVANE_EXPORT double asJsonType<double>(const Json::Value& v);

extern template ORVANE_EXPORT void GetJsonValue<std::string>(std::string&, const Json::Value&,
                                                             const std::string&, bool);
extern template ORVANE_EXPORT void GetJsonValue<bool>(bool&, const Json::Value&, const std::string&,
                                                      bool);
extern template ORVANE_EXPORT void GetJsonValue<int>(int&, const Json::Value&, const std::string&,
                                                     bool);
extern template ORVANE_EXPORT void GetJsonValue<unsigned int>(unsigned int&, const Json::Value&,
                                                              const std::string&, bool);
extern template ORVANE_EXPORT void GetJsonValue<long long>(     // NOLINT(google-runtime-int)
    long long&, const Json::Value&, const std::string&, bool);  // NOLINT(google-runtime-int)
extern template ORVANE_EXPORT void GetJsonValue<double>(double&, const Json::Value&,
                                                        const std::string&, bool);

}  // namespace orvane

#endif  // ORVANE_COMMON_JSON_H_
