// A scripted platform for call-order tests: records every call, its
// arguments and what the lock probe said, and answers as the test says.
#include "fake_platform.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace orvane {
namespace fake {

Script& script() {
  static Script instance;
  return instance;
}

namespace {

void Record(std::string call) {
  const bool locked = script().lock_held && script().lock_held();
  script().calls.push_back({std::move(call), locked});
}

}  // namespace
}  // namespace fake
}  // namespace orvane

using orvane::fake::Record;
using orvane::fake::script;

extern "C" {

int QUENUserGetByUID(uid_t uid, QUENUserInfo** record) {
  Record("QUENUserGetByUID(" + std::to_string(uid) + ", " + (*record == nullptr ? "null" : "set") +
         ")");
  if (script().lookup_result < 0 || !script().lookup_gives_record) return script().lookup_result;
  auto* info = static_cast<QUENUserInfo*>(std::calloc(1, sizeof(QUENUserInfo)));
  info->name = strdup(script().user_name.c_str());
  info->uid = uid;
  *record = info;
  return script().lookup_result;
}

void QUENUserFree(QUENUserInfo* record) {
  Record(std::string("QUENUserFree(") + record->name + ")");
  std::free(record->name);
  std::free(record);
}

int TROVCErrGet(void) {
  Record("TROVCErrGet()");
  return script().error_code;
}

int TROVGroupIsAdminGroupMem(const char* name, int flags) {
  Record(std::string("TROVGroupIsAdminGroupMem(") + name + ", " + std::to_string(flags) + ")");
  return script().admin_result;
}

}  // extern "C"

// NOLINTNEXTLINE(performance-unnecessary-value-param): the platform's signature
bool ResetCredentialsByName(std::string name, bool effective_only) {
  Record("ResetCredentialsByName(" + name + ", " + (effective_only ? "true" : "false") + ")");
  if (script().on_reset) script().on_reset(name);
  return script().reset_result;
}
