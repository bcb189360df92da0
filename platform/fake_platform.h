// A scripted stand-in for the platform, for tests of the call order that a
// real platform cannot show.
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
  bool locked;       // SDKMutex() was held during it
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
  std::vector<Call> calls;
};

Script& script();

}  // namespace fake
}  // namespace orvane

#endif  // ORVANE_PLATFORM_FAKE_PLATFORM_H_
