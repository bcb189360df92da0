#include "orvane/common/json_text.h"

#include <array>
#include <cstddef>

namespace orvane {
namespace internal {
namespace {

enum CharClass : unsigned char { kOther, kSpace, kScalarChar, kQuote, kOpen, kColon };

// What each byte is outside strings. Scalar characters are those of numbers
// and of true, false and null; a parser's number lexer takes the same set
// (digits, sign, point, exponent), and letters beyond the literals' only
// lengthen a run that is invalid anyway.
constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> classes{};
  for (size_t c = '0'; c <= '9'; ++c) classes[c] = kScalarChar;
  for (size_t c = 'a'; c <= 'z'; ++c) classes[c] = kScalarChar;
  for (size_t c = 'A'; c <= 'Z'; ++c) classes[c] = kScalarChar;
  classes['+'] = kScalarChar;
  classes['-'] = kScalarChar;
  classes['.'] = kScalarChar;
  classes[' '] = kSpace;
  classes['\t'] = kSpace;
  classes['\n'] = kSpace;
  classes['\r'] = kSpace;
  classes['"'] = kQuote;
  classes['{'] = kOpen;
  classes['['] = kOpen;
  classes[':'] = kColon;
  return classes;
}

constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

}  // namespace

void JsonValueCounter::Add(std::string_view piece) {
  std::uint64_t values = values_;
  State state = state_;
  for (const char ch : piece) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (state) {
      case State::kString:
        if (c == '"') {
          state = State::kAfterString;
        } else if (c == '\\') {
          state = State::kEscape;
        }
        continue;
      case State::kEscape:
        state = State::kString;
        continue;
      case State::kAfterString:
        if (kClasses[c] == kSpace) continue;
        // A string followed by a colon names a member; any other string is
        // a value.
        if (c != ':') ++values;
        break;
      case State::kScalar:
        if (kClasses[c] == kScalarChar) continue;
        break;
      case State::kBetween:
        break;
    }
    state = State::kBetween;
    switch (kClasses[c]) {
      case kScalarChar:
        ++values;
        state = State::kScalar;
        break;
      case kQuote:
        state = State::kString;
        break;
      case kOpen:
        ++values;
        break;
      default:
        break;
    }
  }
  values_ = values;
  state_ = state;
}

std::uint64_t JsonValueCounter::count() const {
  const bool open_string =
      state_ == State::kString || state_ == State::kEscape || state_ == State::kAfterString;
  return values_ + (open_string ? 1 : 0);
}

}  // namespace internal
}  // namespace orvane
