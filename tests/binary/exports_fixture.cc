// A shared library whose every symbol is exported, for the export check's own
// test: names in namespace orvane whose demangled form is easy to misread
// (template instances led by their return type, conversion operators, thunks,
// local statics), and names outside it that mention orvane.
#include <cstddef>
#include <functional>
#include <string>

namespace orvane {

// A polymorphic class under multiple and virtual inheritance: vtables,
// typeinfo, a VTT, construction vtables and thunks.
struct First {
  virtual ~First();
  virtual int One() const;
};
struct Second {
  virtual ~Second();
  virtual int Two() const;
};
struct Thing : First, Second {
  ~Thing() override;
  int Two() const override;
  explicit operator bool() const;
};
struct Shared : virtual First {
  ~Shared() override;
  int One() const override;
};

First::~First() = default;
int First::One() const { return 1; }
Second::~Second() = default;
int Second::Two() const { return 2; }
Thing::~Thing() = default;
int Thing::Two() const { return 3; }
Thing::operator bool() const { return true; }
Shared::~Shared() = default;
int Shared::One() const { return 4; }

template <typename T>
bool Is() {
  return sizeof(T) > 1;
}
template bool Is<int>();

template <typename T>
std::string Name() {
  return std::string();
}
template std::string Name<int>();

using Callback = void (*)();
template <typename T>
Callback Handler() {
  return nullptr;
}
template Callback Handler<int>();

// A local static with dynamic initialisation: the object and its guard.
inline const std::string& Cached() {
  static const std::string cached = Name<int>();
  return cached;
}
std::size_t CachedSize() { return Cached().size(); }

}  // namespace orvane

// Outside namespace orvane, each naming orvane somewhere.
namespace orvanex {
int Tool() { return 5; }
}  // namespace orvanex

namespace leak {
struct Base {
  virtual ~Base();
};
Base::~Base() = default;

template <typename T>
bool Take(const T& /*value*/) {
  return true;
}
template bool Take<orvane::Thing>(const orvane::Thing&);
}  // namespace leak

namespace std {  // NOLINT(cert-dcl58-cpp): a specialisation, which the standard allows
template <>
struct hash<orvane::Thing> {
  size_t operator()(const orvane::Thing& thing) const noexcept;
};
size_t hash<orvane::Thing>::operator()(const orvane::Thing& /*thing*/) const noexcept { return 0; }
}  // namespace std

int GlobalOrvaneFunction() { return 6; }
extern "C" int orvane_c_function() { return 7; }
