/*
 * Takes the process's effective ids and groups as a value that tests can compare and print, and
 * can remove a capability from the caller. MakeIdentity, SupplementaryGroups and UserGroups all
 * sort their groups, because Identity compares them element by element. Lookups that fail record a
 * test failure and return an empty list, so the test goes on.
 */
#include "support/identity.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "orvane/identity/identity.h"

namespace orvane {
namespace test {

Identity MakeIdentity(uid_t euid, gid_t egid, std::vector<gid_t> groups) {
  // `groups` is the function's own copy, so sorting it and moving it out leaves the caller's list
  // alone.
  std::sort(groups.begin(), groups.end());
  return {euid, egid, std::move(groups)};
}

Identity IdentityOf(const identity::Ids& ids) {
  return MakeIdentity(ids.euid, ids.egid, ids.groups);
}

std::vector<gid_t> SupplementaryGroups() {
  // A size of 0 asks only for the number of groups; the second call fills a buffer of that size.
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
  // The second call may give fewer groups than the first counted; the unused zeros would otherwise
  // read as group 0.
  groups.resize(static_cast<size_t>(read));
  std::sort(groups.begin(), groups.end());
  return groups;
}

Identity CurrentIdentity() { return {geteuid(), getegid(), SupplementaryGroups()}; }

std::vector<gid_t> UserGroups(const TestUser& user) {
  std::vector<gid_t> groups;
  if (!identity::GroupsOf(user.name, user.gid, groups)) {
    ADD_FAILURE() << "groups of " << user.name << ": " << std::strerror(errno);
    return {};
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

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
  // Groups are left out of the comparison but still shown in the failure text by Describe.
  if (now.euid == user.uid && now.egid == user.gid) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "runs as " << Describe(now) << ", not as " << user.name
                                       << " (euid " << user.uid << " egid " << user.gid << ")";
}

std::string DropCapability(int capability) {
  // Version 3 of this interface takes two data structures, hence data[2]; pid 0 means the calling
  // thread.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  // The present sets are read first because capset replaces them whole.
  if (syscall(SYS_capget, &header, data) != 0) {
    return std::string("capget: ") + std::strerror(errno);
  }
  for (__user_cap_data_struct& d : data) {
    d.effective &= ~(1u << capability);
    // A capability left in the permitted set could be raised into the effective set again.
    d.permitted &= ~(1u << capability);
    d.inheritable &= ~(1u << capability);
  }
  if (syscall(SYS_capset, &header, data) != 0) {
    return std::string("capset: ") + std::strerror(errno);
  }
  return "";
}

}  // namespace test
}  // namespace orvane
