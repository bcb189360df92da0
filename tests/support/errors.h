// The library's errors as values, for tables of expected outcomes.
#ifndef ORVANE_TESTS_SUPPORT_ERRORS_H_
#define ORVANE_TESTS_SUPPORT_ERRORS_H_

#include <string>
#include <utility>

#include "orvane/common/error.h"

namespace orvane {
namespace test {

// The code of the orvane::Error that `f` throws, or 0 when it returns; the
// error's text into `*what` when given. Any other exception passes.
template <typename F>
int CodeOf(F&& f, std::string* what = nullptr) {
  try {
    std::forward<F>(f)();
  } catch (const Error& e) {
    if (what != nullptr) *what = e.what();
    return e.code();
  }
  return 0;
}

}  // namespace test
}  // namespace orvane

#endif  // ORVANE_TESTS_SUPPORT_ERRORS_H_
