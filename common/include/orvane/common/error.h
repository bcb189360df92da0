// The library's one exception type, and the failure checks that log.
//
// Every failure the library detects leaves it as an orvane::Error thrown by
// value. The error carries a numeric code and an optional reason; what()
// returns the reason (empty for an error made from a code alone), while the
// std::runtime_error base holds the message
//   "Orvane error, code=<code>[, reason=[<reason>]]".
// Errors are immutable, so what() may be called from several threads at once.
//
// Two checks write the failure line for a condition that holds: THROW_IF then
// throws the error, ORVANE_LOG_IF answers true instead, for code that must not
// throw. The line goes to the system log at LOG_ERR:
//   "<file>:<line> (<pid>, <euid>) Failed [<condition>], reason: <what()>[ [err: %m]]"
// with the source file's name without its folders, the process id, the
// effective user id, the condition's text and the error's reason. The last
// part, the system's text for errno, is there when errno was not zero as the
// check fired. Once the line is written errno is 0.
#ifndef ORVANE_COMMON_ERROR_H_
#define ORVANE_COMMON_ERROR_H_

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "orvane/common/export.h"

namespace orvane {

class ORVANE_EXPORT Error : public std::runtime_error {
 public:
  enum ErrorCode : std::int32_t {
    kInvalidJsonValue = 120,     // JSON container or member unusable
    kCredentialsFailed = 503,    // user lookup or identity switch failed
    kCollectorLoadFailed = 504,  // usage record file unreadable or invalid
    kCollectorSaveFailed = 505,  // usage record file not written
  };

  // An error without a reason; what() returns "".
  explicit Error(ErrorCode code);
  // An error with a reason; an empty reason is the same as no reason.
  Error(ErrorCode code, const std::string& reason);
  ~Error() override;

  Error(const Error&) = default;
  Error& operator=(const Error&) = default;

  // The reason given at construction, or "" for an error made from a code.
  // Valid as long as the error lives. Never throws.
  const char* what() const noexcept override;

  ErrorCode code() const noexcept { return code_; }
  const std::string& reason() const noexcept { return reason_; }
  // "Orvane error, code=..." as built at construction.
  const char* message() const noexcept { return std::runtime_error::what(); }

 private:
  ErrorCode code_;
  std::string reason_;
};

// Not for callers: what the checks expand to. Exported only because the
// macros expand in the caller's code; may change in any release.
namespace internal {

// The file name of `path` without its directories; evaluated at compile time
// for __FILE__. One return statement each, so that C++11 consumers can
// include this header.
constexpr const char* SourceBasenameAfter(const char* p, const char* base) {
  return *p == '\0' ? base : SourceBasenameAfter(p + 1, *p == '/' ? p + 1 : base);
}
constexpr const char* SourceBasename(const char* path) { return SourceBasenameAfter(path, path); }

// Writes the failure line for a check at `file`:`line` whose `condition`
// held. `saved_errno` is errno as read when the check fired: when it is not
// zero the line ends with the system's text for it ("[err: %m]") and errno is
// 0 afterwards; otherwise errno is left as it was. The condition and reason
// are arguments of a constant format, never a format themselves.
ORVANE_EXPORT void LogFailure(int saved_errno, const char* file, int line, const char* condition,
                              const char* reason) noexcept;

}  // namespace internal
}  // namespace orvane

// Not for callers: the statements both checks begin with, once the condition
// spelled `condition_text` held. errno is read first, before `error` is
// evaluated (building it may change errno); `error` is then built once, as
// `orvane_error`, and its failure line written. The checks pass the text
// stringized, as written, before any macro in it is expanded.
#define ORVANE_INTERNAL_LOG_FAILURE(condition_text, error)                                         \
  const int orvane_saved_errno = errno;                                                            \
  const ::orvane::Error orvane_error{error};                                                       \
  ::orvane::internal::LogFailure(orvane_saved_errno, ::orvane::internal::SourceBasename(__FILE__), \
                                 __LINE__, condition_text, orvane_error.what())

// ORVANE_LOG_IF(condition, error): when `condition` holds, writes the failure
// line for `error` (an orvane::Error) and evaluates to true; otherwise
// evaluates to false, with nothing logged and errno untouched. It never throws
// `error`: for checks that must not throw (destructors). `error` is evaluated
// only when `condition` holds.
#define ORVANE_LOG_IF(condition, error)             \
  ([&]() -> bool {                                  \
    if (!(condition)) return false;                 \
    ORVANE_INTERNAL_LOG_FAILURE(#condition, error); \
    return true;                                    \
  }())

// THROW_IF(condition, error): when `condition` holds, writes the failure line
// for `error` (an orvane::Error) and throws it; otherwise does nothing, and
// errno is untouched. `error` is evaluated only when `condition` holds.
#define THROW_IF(condition, error)                                                    \
  do {                                                                                \
    if (condition) {                                                                  \
      ORVANE_INTERNAL_LOG_FAILURE(#condition, error);                                 \
      throw orvane_error; /* NOLINT(cert-err09-cpp,cert-err61-cpp): the one logged */ \
    }                                                                                 \
  } while (false)

#endif  // ORVANE_COMMON_ERROR_H_
