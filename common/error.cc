#include "orvane/common/error.h"

#include <syslog.h>
#include <unistd.h>

namespace orvane {
namespace {

std::string BuildMessage(Error::ErrorCode code, const std::string& reason) {
  std::string message = "Orvane error, code=" + std::to_string(static_cast<std::int32_t>(code));
  if (!reason.empty()) {
    message += ", reason=[";
    message += reason;
    message += "]";
  }
  return message;
}

}  // namespace

Error::Error(ErrorCode code) : std::runtime_error(BuildMessage(code, std::string())), code_(code) {}

Error::Error(ErrorCode code, const std::string& reason)
    : std::runtime_error(BuildMessage(code, reason)), code_(code), reason_(reason) {}

Error::~Error() = default;

const char* Error::what() const noexcept { return reason_.c_str(); }

namespace internal {

void LogFailure(int saved_errno, const char* file, int line, const char* condition,
                const char* reason) noexcept {
  const int pid = static_cast<int>(getpid());
  const unsigned int euid = static_cast<unsigned int>(geteuid());
  if (saved_errno != 0) {
    // %m is expanded by syslog from errno, so hand it the value the check saw.
    errno = saved_errno;
    syslog(LOG_ERR, "%s:%d (%d, %u) Failed [%s], reason: %s [err: %m]", file, line, pid, euid,
           condition, reason);
  } else {
    syslog(LOG_ERR, "%s:%d (%d, %u) Failed [%s], reason: %s", file, line, pid, euid, condition,
           reason);
  }
  // After the long form errno is reset; after the short one it was 0 already,
  // and syslog itself must not leave anything else behind.
  errno = 0;
}

}  // namespace internal
}  // namespace orvane
