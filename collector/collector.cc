#include "orvane/collector/collector.h"

#include <climits>
#include <cstring>
#include <limits>
#include <string>

#include "orvane/common/error.h"
#include "orvane/common/file.h"
#include "orvane/sdk/credentials.h"

namespace orvane {
namespace collector {

static_assert(sizeof(unsigned int) == 4 && sizeof(int) == 4, "32-bit int expected");

namespace {

// True when the member name [name, end) is exactly the `length` bytes of
// `expected`; names may hold any byte, NUL included.
bool IsName(const char* name, const char* end, const char* expected, size_t length) {
  return name != nullptr && static_cast<size_t>(end - name) == length &&
         std::memcmp(name, expected, length) == 0;
}

// Reads `member` into `out` by the member reader's rules for T (isJsonType,
// then asJsonType); false, leaving `out` alone, when it holds no T. jsoncpp
// keeps every integer literal that fits in 64 signed bits as a signed integer,
// and for those the rules come down to a range check, done here directly.
template <typename T>
bool ReadMember(const Json::Value& member, T& out) {
  if (member.type() == Json::intValue) {
    const Json::LargestInt v = member.asLargestInt();
    if (v < static_cast<Json::LargestInt>(std::numeric_limits<T>::min()) ||
        v > static_cast<Json::LargestInt>(std::numeric_limits<T>::max())) {
      return false;
    }
    out = static_cast<T>(v);
    return true;
  }
  if (!isJsonType<T>(member)) return false;
  out = asJsonType<T>(member);
  return true;
}

}  // namespace

User::User(const Json::Value& value) : uid_(0), search_count_(0) {
  // One pass over the members finds both (a file holds many records); the
  // member reader's rules decide what each may hold.
  const Json::Value* uid = nullptr;
  const Json::Value* search_count = nullptr;
  if (value.isObject()) {
    for (auto it = value.begin(), last = value.end(); it != last; ++it) {
      const char* name_end = nullptr;
      const char* name = it.memberName(&name_end);
      if (IsName(name, name_end, "uid", 3)) {
        uid = &*it;
      } else if (IsName(name, name_end, "search_count", 12)) {
        search_count = &*it;
      }
    }
  }
  unsigned int uid_value = 0;
  if (uid == nullptr || !ReadMember(*uid, uid_value)) {
    // Not a usable record: the member reader throws its error for it.
    GetJsonValue(uid_value, value, "uid", true);
  }
  uid_ = uid_value;
  int count = 0;
  if (search_count != nullptr && ReadMember(*search_count, count)) search_count_ = count;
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
  // back about the cost of the call into the library.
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

void Collector::Load() {
  sdk::SDKCredentials credentials("root");
  JsonValue users(Json::arrayValue);
  THROW_IF(
      IsFileExist(kCollectorRecordPath) && !users.fromFile(kCollectorRecordPath),
      Error(Error::kCollectorLoadFailed, std::string("Cannot load json: ") + kCollectorRecordPath));
  users_.reserve(users_.size() + users.size());
  for (const Json::Value& element : users) users_.push_back(std::make_shared<User>(element));
}

void Collector::Save() const {
  sdk::SDKCredentials credentials("root");
  const JsonValue data = Dump();
  THROW_IF(!data.toFile(kCollectorRecordPath),
           Error(Error::kCollectorSaveFailed, kCollectorRecordPath));
}

}  // namespace collector
}  // namespace orvane
