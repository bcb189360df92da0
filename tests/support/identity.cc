#include "support/identity.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvane {
namespace test {

Identity MakeIdentity(uid_t euid, gid_t egid, std::vector<gid_t> groups) {
  std::sort(groups.begin(), groups.end());
  return {euid, egid, std::move(groups)};
}

std::vector<gid_t> SupplementaryGroups() {
  const int count = getgroups(0, nullptr);
  if (count < 0) {
    ADD_FAILURE() << "getgroups: " << std::strerror(errno);
    return {};
  }
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int read = getgroups(count, groups.data());
  if (read < 0) {
    ADD_FAILURE() << "getgroups: " << std::strerror(errno);
    return {};
  }
  groups.resize(static_cast<size_t>(read));
  std::sort(groups.begin(), groups.end());
  return groups;
}

Identity CurrentIdentity() { return {geteuid(), getegid(), SupplementaryGroups()}; }

std::string Describe(const Identity& id) {
  std::string text =
      "euid " + std::to_string(id.euid) + " egid " + std::to_string(id.egid) + " groups [";
  for (size_t i = 0; i < id.groups.size(); ++i) {
    text += (i == 0 ? "" : ", ") + std::to_string(id.groups[i]);
  }
  return text + "]";
}

std::ostream& operator<<(std::ostream& os, const Identity& id) { return os << Describe(id); }

::testing::AssertionResult RunsAs(const TestUser& user) {
  const Identity now = CurrentIdentity();
  if (now.euid == user.uid && now.egid == user.gid) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "runs as " << Describe(now) << ", not as " << user.name
                                       << " (euid " << user.uid << " egid " << user.gid << ")";
}

}  // namespace test
}  // namespace orvane
