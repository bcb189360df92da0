// The effective identity of the process, as tests take it before and after a
// switch and compare: user id, group id and supplementary groups.
#ifndef ORVANE_TESTS_SUPPORT_IDENTITY_H_
#define ORVANE_TESTS_SUPPORT_IDENTITY_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/sandbox/setup.h"  // TestUser

namespace orvane {
namespace identity {
struct Ids;  // orvane/identity/identity.h
}  // namespace identity
namespace test {

// One effective identity. Equal when all three agree, the groups as sets.
struct Identity {
  uid_t euid = 0;
  gid_t egid = 0;
  std::vector<gid_t> groups;  // sorted

  bool operator==(const Identity& other) const {
    return euid == other.euid && egid == other.egid && groups == other.groups;
  }
  bool operator!=(const Identity& other) const { return !(*this == other); }
};

// An identity of `euid`, `egid` and `groups`, in any order.
Identity MakeIdentity(uid_t euid, gid_t egid, std::vector<gid_t> groups);
// The library's identity::Ids as an Identity.
Identity IdentityOf(const identity::Ids& ids);

// The supplementary groups in force, sorted. A failed getgroups fails the
// current test and gives none.
std::vector<gid_t> SupplementaryGroups();

// The identity in force.
Identity CurrentIdentity();

// The groups of `user` in the user database, its own included, sorted (the
// library's lookup, identity::GroupsOf). A failed lookup fails the current
// test and gives none.
std::vector<gid_t> UserGroups(const TestUser& user);

// "euid 1001 egid 1001 groups [100, 1001]", for failure messages.
std::string Describe(const Identity& id);
std::ostream& operator<<(std::ostream& os, const Identity& id);

// Passes when the effective user and group ids in force are `user`'s,
// whatever the groups; the message shows the whole identity in force.
::testing::AssertionResult RunsAs(const TestUser& user);

// Removes `capability` (CAP_SETUID, CAP_SETGID, ...) from every capability
// set of the calling process, for good: for a forked child. "" when done,
// otherwise what failed.
std::string DropCapability(int capability);

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_IDENTITY_H_
