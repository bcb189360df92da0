// The ordered switch on the real kernel, as root in the test sandbox: what
// each step needs shows its order (a step out of order fails), and the two
// ways of meeting a failure show with a capability taken away.
#include "orvane/identity/identity.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "support/child.h"
#include "support/identity.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace identity {
namespace {

using test::kAlice;
using test::kCarol;

class OrderedSwitch : public test::SandboxTest {};

Ids IdsOf(const test::TestUser& user, std::vector<gid_t> groups) {
  return Ids{user.uid, user.gid, std::move(groups)};
}

std::string Shown(const Ids& ids) { return test::Describe(test::IdentityOf(ids)); }

// From root to a user and from one user to another: the groups go before
// the user id is dropped, and root is regained first, or setgroups would be
// refused. Each identity reads back whole, and InForce tells it from another
// and from itself with a group more or less. User id 1 is no user's here: the
// switch needs none.
TEST_F(OrderedSwitch, AppliesInOrderAndReadsBack) {
  Ids root;
  ASSERT_TRUE(CurrentIds(root));
  const Ids alice = IdsOf(kAlice, {kAlice.gid, 100});
  const Ids carol = IdsOf(kCarol, {kCarol.gid});
  const Ids one = Ids{1, 1, {1}};
  for (const Ids* target : std::initializer_list<const Ids*>{&alice, &carol, &one, &root}) {
    SCOPED_TRACE(Shown(*target));
    ASSERT_TRUE(ApplyIds(*target)) << std::strerror(errno);
    EXPECT_TRUE(InForce(*target));
    Ids more = *target;
    more.groups.push_back(4242);
    EXPECT_FALSE(InForce(more));
    Ids fewer = *target;
    fewer.groups.pop_back();
    EXPECT_FALSE(InForce(fewer));
    Ids now;
    ASSERT_TRUE(CurrentIds(now));
    EXPECT_EQ(Shown(now), Shown(*target));
  }
  EXPECT_FALSE(InForce(alice));
  std::vector<gid_t> groups;
  ASSERT_TRUE(GroupsOf(kAlice.name, kAlice.gid, groups));
  EXPECT_EQ(groups, std::vector<gid_t>{kAlice.gid});
}

// Without CAP_SETGID, setgroups is refused. ApplyIds stops there, so the
// process never takes the target's user id with root's groups; RestoreIds
// goes on, so that its last step still drops root.
TEST_F(OrderedSwitch, ApplyStopsAtAFailureAndRestoreGoesOn) {
  const test::ChildResult child = test::RunInChild([] {
    const std::string dropped = test::DropCapability(CAP_SETGID);
    if (!dropped.empty()) return dropped;
    std::string broken;
    const Ids alice = IdsOf(kAlice, {kAlice.gid});
    errno = 0;
    if (ApplyIds(alice)) broken += "ApplyIds succeeded without CAP_SETGID; ";
    if (errno != EPERM) broken += "ApplyIds: errno " + std::to_string(errno) + "; ";
    if (geteuid() != 0 || getegid() != 0) broken += "ApplyIds went on past setgroups; ";
    if (RestoreIds(alice)) broken += "RestoreIds succeeded without CAP_SETGID; ";
    if (geteuid() != kAlice.uid) broken += "RestoreIds did not drop root; ";
    return broken;
  });
  EXPECT_EQ(test::VerdictOf(child), "");
}

}  // namespace
}  // namespace identity
}  // namespace orvane
