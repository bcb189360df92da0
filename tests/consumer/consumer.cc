// A program built against the installed library only, at any C++ standard
// from C++11 on. ORVANE_EXPECTED_VERSION is the version the build system
// reported for the package (CMake or pkg-config).
#include <orvane/collector/collector.h>
#include <orvane/common/error.h>
#include <orvane/common/file.h>
#include <orvane/common/json.h>
#include <orvane/common/mutex.h>
#include <orvane/sdk/credentials.h>
#include <orvane/version.h>

#include <cstring>
#include <iostream>

int CodeOfBadRecord();  // collector_only.cc

int main() {
  if (std::strcmp(ORVANE_VERSION_STRING, ORVANE_EXPECTED_VERSION) != 0) {
    std::cerr << "version.h says " << ORVANE_VERSION_STRING << ", the package "
              << ORVANE_EXPECTED_VERSION << "\n";
    return 1;
  }
  if (CodeOfBadRecord() != orvane::Error::kInvalidJsonValue) return 1;
  Json::Value record;
  record["uid"] = 42u;
  orvane::collector::User user(record);
  user.RecordQuery(Json::Value());
  unsigned int uid = 0;
  orvane::GetJsonValue(uid, user.asJson(), "uid", true);
  try {
    orvane::GetJsonValue(uid, Json::Value(), "uid", true);
    return 1;
  } catch (const orvane::Error& e) {
    if (e.code() != orvane::Error::kInvalidJsonValue) return 1;
  }
  // The failure-check macros expand in the consumer's own code; with a false
  // condition they log nothing.
  THROW_IF(uid != 42, orvane::Error(orvane::Error::kCredentialsFailed));
  if (ORVANE_LOG_IF(uid != 42, orvane::Error(orvane::Error::kCredentialsFailed))) return 1;
  orvane::Mutex mutex;
  orvane::LockMutex guard(mutex);
  std::cout << orvane::JsonToString(user.asJson()) << " " << orvane::Basename("/a/b.c") << "\n";
  return uid == 42 && user.search_count() == 1 ? 0 : 1;
}
