// Compiled beside common/error.cc into the ABI check's fixture library: one
// more exported function, a pure addition to the interface of the error type.
#include "orvane/common/error.h"

namespace orvane {

ORVANE_EXPORT int CodeOf(const Error& error) noexcept;
int CodeOf(const Error& error) noexcept { return error.code(); }

}  // namespace orvane
