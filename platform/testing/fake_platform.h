// A scripted stand-in for the platform, for tests of the call order that a
// real platform cannot show. It defines only the functions the identity
// switch calls, and knows nothing of the code it serves: whether the caller's
// lock was held during a call is what the test's probe answers.
#ifndef ORVANE_PLATFORM_FAKE_PLATFORM_H_
#define ORVANE_PLATFORM_FAKE_PLATFORM_H_

#include <functional>
#include <string>
#include <vector>

#include "orvane/platform/platform.h"

namespace orvane {
namespace fake {

struct Call {
  std::string text;  // the call with its arguments
  bool locked;       // the script's lock probe answered true during it
};

// What the fake platform answers, and what it has been asked.
struct Script {
  int lookup_result = 0;
  bool lookup_gives_record = true;
  std::string user_name = "root";
  int error_code = 0;
  int admin_result = 0;
  bool reset_result = true;
  std::function<void(const std::string&)> on_reset;
  // Asked during every call, on the calling thread: whether the lock that the
  // calls must run under is held. Unset: every call is recorded as unlocked.
  std::function<bool()> lock_held;
  std::vector<Call> calls;
};

Script& script();

}  // namespace fake
}  // namespace orvane

#endif  // ORVANE_PLATFORM_FAKE_PLATFORM_H_
