#include "orvane/collector/collector.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <new>
#include <string>

#include "orvane/common/error.h"
#include "orvane/common/file.h"
#include "orvane/sdk/credentials.h"

namespace orvane {
namespace collector {

static_assert(sizeof(unsigned int) == 4 && sizeof(int) == 4, "32-bit int expected");

User::User(const Json::Value& value) : uid_(0), search_count_(0) {
  GetJsonValue(uid_, value, "uid", true);
  GetJsonValue(search_count_, value, "search_count", false);
}

User::~User() = default;

void User::RecordQuery(const Json::Value& /*query*/) {
  if (search_count_ < INT_MAX) ++search_count_;
}

Json::Value User::asJson() const {
  Json::Value json;
  json["uid"] = Json::Value(static_cast<Json::UInt>(uid_));
  json["search_count"] = Json::Value(static_cast<Json::Int>(search_count_));
  return json;
}

Collector::Collector() { Load(); }

Collector::~Collector() = default;

namespace {

using UserList = std::vector<std::shared_ptr<User>>;

// Appends a new record for `uid` with count 0 and returns it. Out of line, so
// that the search before it, the path of every call, stays small.
__attribute__((noinline)) const std::shared_ptr<User>& AppendNewUser(UserList& users,
                                                                     unsigned int uid) {
  Json::Value json;
  json["uid"] = Json::Value(static_cast<Json::UInt>(uid));
  users.push_back(std::make_shared<User>(json));
  return users.back();
}

// The list's pointer to the first record for `uid`, appended when there is
// none. Valid until the list next grows.
inline const std::shared_ptr<User>& FindOrAppend(UserList& users, unsigned int uid) {
  // Four records per loop branch: on short lists, the usual case, this wins
  // back about the cost of the call into the library (RecordQuery/registry at
  // 10 records in bench/collector_bench.cc; the noinline above keeps this
  // loop small enough to inline).
#pragma GCC unroll 4
  for (const std::shared_ptr<User>& user : users) {
    if (user->uid() == uid) return user;
  }
  return AppendNewUser(users, uid);
}

}  // namespace

std::shared_ptr<User> Collector::GetUser(unsigned int uid) { return FindOrAppend(users_, uid); }

void Collector::RecordQuery(unsigned int uid, const Json::Value& query) {
  // Through the registry's own pointer: no ownership count changes hands.
  FindOrAppend(users_, uid)->RecordQuery(query);
}

Json::Value Collector::Dump() const {
  Json::Value data(Json::arrayValue);
  for (const std::shared_ptr<User>& user : users_) data.append(user->asJson());
  return data;
}

namespace {

// Whether the errno of an IsFileExist that answered false, cleared before the
// call, means that there is no record file: nothing at the path (ENOENT,
// ENOTDIR), or something other than a regular file (lstat succeeded, errno
// untouched). Any other error means the answer is not known, and taking it as
// "no file" would make the next Save write over every stored record.
bool NoFileThere(int error) { return error == 0 || error == ENOENT || error == ENOTDIR; }

}  // namespace

void Collector::Load() {
  sdk::SDKCredentials credentials("root");
  JsonValue users(Json::arrayValue);
  const std::string reason = std::string("Cannot load json: ") + kCollectorRecordPath;
  errno = 0;
  THROW_IF(IsFileExist(kCollectorRecordPath) && !users.fromFile(kCollectorRecordPath),
           Error(Error::kCollectorLoadFailed, reason));
  // Past that check errno is 0 when the file was read (fromFile clears it on
  // success) or lstat found no regular file; it holds lstat's error when
  // IsFileExist could not look. So the path is examined once: a second lstat
  // could answer otherwise than the first.
  THROW_IF(!NoFileThere(errno), Error(Error::kCollectorLoadFailed, reason));
  users_.reserve(users_.size() + users.size());
  // An allocation failure appends nothing; a record that is not usable
  // (kInvalidJsonValue) leaves those before it appended.
  const size_t before = users_.size();
  try {
    for (const Json::Value& element : users) users_.push_back(std::make_shared<User>(element));
  } catch (const std::bad_alloc&) {
    users_.erase(users_.begin() + static_cast<std::ptrdiff_t>(before), users_.end());
    throw;
  }
}

// The most records a usage record file holds: each renders in 26 bytes at
// least, as the bound on JSON values (kMaxJsonValues) counts them, so the
// text of any more passes the size cap.
constexpr std::size_t kMaxSavedRecords = (kMaxJsonValues - 1) / 3;

void Collector::Save() const {
  sdk::SDKCredentials credentials("root");
  // Refused before the array is built: it would cost the most memory of the
  // whole Save for a text that cannot be written.
  const bool too_many = users_.size() > kMaxSavedRecords;
  if (too_many) errno = EFBIG;
  THROW_IF(too_many, Error(Error::kCollectorSaveFailed, kCollectorRecordPath));
  JsonValue data;
  try {
    data = Dump();
  } catch (const Json::Exception&) {
    // Made of integers only, the array can fail for want of memory alone,
    // which jsoncpp reports with its own exception.
    throw std::bad_alloc();
  }
  THROW_IF(!data.toFile(kCollectorRecordPath),
           Error(Error::kCollectorSaveFailed, kCollectorRecordPath));
}

}  // namespace collector
}  // namespace orvane
