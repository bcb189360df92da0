// Per-user search usage records and their registry.
//
// A User is one user's record: the numeric user id and the number of searches
// recorded for it. A Collector is the registry of all records of the process:
// it finds or creates the record of a user id, counts searches, renders all
// records as one JSON array, and loads and saves them as the usage record file
// kCollectorRecordPath, with the effective identity switched to "root" for the
// whole of each file operation.
//
// Records are shared: a pointer from GetUser shares ownership with the
// registry, and a record lives until its last owner lets go. The registry has
// no lock; a caller that shares one Collector between threads serialises all
// calls on it. Destroying a registry does not save it.
#ifndef ORVANE_COLLECTOR_COLLECTOR_H_
#define ORVANE_COLLECTOR_COLLECTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "orvane/common/error.h"
#include "orvane/common/export.h"
#include "orvane/common/json.h"

namespace orvane {
namespace collector {

// The usage record file: a JSON array of {"uid": <unsigned>, "search_count":
// <signed>} objects, in registry order. Each translation unit has its own copy
// (the installed headers stay C++11).
constexpr char kCollectorRecordPath[] = "/var/packages/Orvane/etc/search.data";

class ORVANE_EXPORT User {
 public:
  // Builds a record from {"uid": <unsigned 32-bit>, "search_count": <signed
  // 32-bit>}. "search_count" is optional: absent, or of another kind, gives 0.
  // Other members are ignored. Throws Error(kInvalidJsonValue) when `value` is
  // not an object or its "uid" is missing or unusable.
  explicit User(const Json::Value& value);
  // Defined in the library: the destructor is part of its exported interface.
  ~User();  // NOLINT(performance-trivially-destructible)

  // Counts one search; `query` is not examined. The count stops at
  // 2147483647 rather than overflow.
  void RecordQuery(const Json::Value& query);

  // {"uid": uid_ (unsigned), "search_count": search_count_ (signed)}.
  Json::Value asJson() const;

  unsigned int uid() const { return uid_; }
  int search_count() const { return search_count_; }

 private:
  std::uint32_t uid_;
  std::int32_t search_count_;
};

class ORVANE_EXPORT Collector {
 public:
  // Loads the usage record file (Load()). Any exception from it leaves the
  // constructor, and no registry comes into being.
  Collector();
  // Releases the registry's share of every record; does not save.
  ~Collector();

  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // The first record for `uid`, created with count 0 at the end when there is
  // none. Never empty.
  std::shared_ptr<User> GetUser(unsigned int uid);

  // Counts one search for `uid`, creating its record when needed.
  void RecordQuery(unsigned int uid, const Json::Value& query);

  // A JSON array of every record's asJson(), in registry order.
  Json::Value Dump() const;

  // Appends the records of the usage record file, as root. Nothing there (or
  // a directory, or a symbolic link) appends nothing. Throws
  //   Error(kCredentialsFailed)    when the switch to root fails,
  //   Error(kCollectorLoadFailed, "Cannot load json: <path>")
  //                                when the file cannot be read or parsed,
  //                                when whether it exists cannot be told
  //                                (lstat fails other than with ENOENT or
  //                                ENOTDIR), when it is larger than
  //                                kMaxJsonFileSize or holds more than
  //                                kMaxJsonValues JSON values (EFBIG, before
  //                                the parse), and when memory runs out
  //                                reading or parsing it (ENOMEM),
  //   Error(kInvalidJsonValue)     when an element is not a usable record
  //                                (the records before it stay appended).
  // A 504 failure is logged first, with the system error where there is one;
  // it appends nothing. Memory running out while the records are built
  // passes as std::bad_alloc and appends nothing either.
  void Load();

  // Replaces the usage record file with Dump(), as root, by JsonValue::toFile
  // (json.h), which says what the replace guarantees and what each failure
  // leaves. Throws Error(kCredentialsFailed) when the switch to root fails
  // and, after logging, Error(kCollectorSaveFailed, "<path>") whenever toFile
  // fails, also when only the final sync of the folder did and the file
  // already holds the new records; for more records than
  // (kMaxJsonValues - 1) / 3, whose text cannot fit kMaxJsonFileSize, 505
  // (EFBIG) comes before anything is built or written. The registry is never
  // changed.
  void Save() const;

 private:
  std::vector<std::shared_ptr<User>> users_;
};

}  // namespace collector
}  // namespace orvane

#endif  // ORVANE_COLLECTOR_COLLECTOR_H_
