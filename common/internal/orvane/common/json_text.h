// Scans of JSON text that need no parse. Internal: not installed, not
// exported.
#ifndef ORVANE_COMMON_JSON_TEXT_H_
#define ORVANE_COMMON_JSON_TEXT_H_

#include <cstdint>
#include <string_view>

namespace orvane {
namespace internal {

// Counts the JSON values of a text fed to it piece by piece, cut anywhere:
// objects, arrays and scalars at every depth. Member names are not values.
//
// For valid JSON the count is exact. For any other text it is at least the
// number of values a parser builds before it finds the error: every opening
// bracket counts, every run of number or literal characters, and every
// string not followed by a colon. So a text that counts at most N can never
// make a parser build more than N values, whatever its shape. It allocates
// nothing and costs a fraction of a parse (one pass, one table lookup a
// byte).
class JsonValueCounter {
 public:
  void Add(std::string_view piece);
  // The values counted so far; a string still open or just closed at the end
  // of what was fed counts as a value.
  std::uint64_t count() const;

 private:
  enum class State : unsigned char { kBetween, kScalar, kString, kEscape, kAfterString };
  std::uint64_t values_ = 0;
  State state_ = State::kBetween;
};

}  // namespace internal
}  // namespace orvane

#endif  // ORVANE_COMMON_JSON_TEXT_H_
