// A caller that includes the collector's header alone: it must be able to
// catch the library's errors with what that header brings.
#include <orvane/collector/collector.h>

int CodeOfBadRecord() {
  try {
    orvane::collector::User user{Json::Value("not an object")};
    return 0;
  } catch (const orvane::Error& e) {
    return e.code();
  }
}
