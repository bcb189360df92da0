#include "orvane/common/json.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ios>
#include <memory>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string_view>

#include "orvane/common/error.h"
#include "orvane/common/file_io.h"
#include "orvane/common/json_text.h"

namespace orvane {
namespace {

// Deepest nesting of arrays and objects that a parse accepts; keeps a parse
// well inside a small thread stack.
constexpr int kMaxJsonDepth = 256;

Json::CharReaderBuilder MakeStrictReaderBuilder() {
  Json::CharReaderBuilder b;
  Json::Value& s = b.settings_;
  s["collectComments"] = false;
  s["allowComments"] = false;
  s["allowTrailingCommas"] = false;
  s["strictRoot"] = false;  // a bare scalar is a valid document (RFC 8259)
  s["allowDroppedNullPlaceholders"] = false;
  s["allowNumericKeys"] = false;
  s["allowSingleQuotes"] = false;
  s["stackLimit"] = kMaxJsonDepth;
  s["failIfExtra"] = true;
  s["rejectDupKeys"] = false;
  s["allowSpecialFloats"] = false;
  s["skipBom"] = false;
  return b;
}

const Json::CharReaderBuilder& StrictReaderBuilder() {
  static const Json::CharReaderBuilder builder = MakeStrictReaderBuilder();
  return builder;
}

Json::StreamWriterBuilder MakeCompactWriterBuilder() {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = false;  // ASCII text: anything else as \u escapes
  // Comments that a lenient reader attached to a value are not JSON (and a
  // line comment would swallow the rest of the one-line text).
  b["commentStyle"] = "None";
  return b;
}

const Json::StreamWriterBuilder& CompactWriterBuilder() {
  static const Json::StreamWriterBuilder builder = MakeCompactWriterBuilder();
  return builder;
}

// A stream buffer that writes JSON text to a file descriptor through a fixed
// buffer, each time it fills, with WriteAll. The text is counted as it goes:
// a buffer that would take it past kMaxJsonFileSize bytes or kMaxJsonValues
// values is refused (EFBIG) before it is written, so a text that fromFile
// would refuse stops there, with no more than the cap written. A failed
// buffer reports end-of-file to its stream, error() says why.
class JsonFileBuffer : public std::streambuf {
 public:
  // The buffer is allocated here, before any file is made.
  JsonFileBuffer() : buffer_(new char[kSize]) {}

  // Starts a new text on `fd`.
  void Start(int fd) {
    fd_ = fd;
    written_ = 0;
    counter_ = internal::JsonValueCounter();
    error_ = 0;
    setp(buffer_.get(), buffer_.get() + kSize);
  }
  // The errno of the failure that stopped the text; 0 while none did.
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (!Drain()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(c);
      pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  static constexpr size_t kSize = size_t{64} << 10;

  bool Drain() {
    const std::string_view pending(pbase(), static_cast<size_t>(pptr() - pbase()));
    written_ += pending.size();
    counter_.Add(pending);
    // A prefix of valid JSON never counts more values than the whole text.
    if (written_ > kMaxJsonFileSize || counter_.count() > kMaxJsonValues) {
      error_ = EFBIG;
      return false;
    }
    if (!internal::WriteAll(fd_, pending)) {
      error_ = errno;
      return false;
    }
    setp(buffer_.get(), buffer_.get() + kSize);
    return true;
  }

  std::unique_ptr<char[]> buffer_;
  int fd_ = -1;
  std::uint64_t written_ = 0;
  internal::JsonValueCounter counter_;
  int error_ = 0;
};

// Whether `text` holds more values than a parse may build.
bool TooManyValues(std::string_view text) {
  internal::JsonValueCounter counter;
  counter.Add(text);
  return counter.count() > kMaxJsonValues;
}

}  // namespace

bool JsonValue::fromFile(const std::string& path) {
  return internal::FalseOnNoMemory([&] {
    std::string text;
    if (!internal::ReadFileToString(path, &text, kMaxJsonFileSize)) return false;
    // jsoncpp stops at a NUL byte as if the text ended there; valid JSON text
    // never holds one.
    if (text.find('\0') != std::string::npos) {
      errno = 0;
      return false;
    }
    // The tree is built only for a text whose values are known to fit.
    if (TooManyValues(text)) {
      errno = EFBIG;
      return false;
    }
    const std::unique_ptr<Json::CharReader> reader(StrictReaderBuilder().newCharReader());
    Json::Value parsed;
    std::string errors;
    bool ok = false;
    try {
      ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
    } catch (const Json::Exception& e) {
      // jsoncpp throws for input past its nesting limit, and for memory it
      // could not allocate (it has no other way to tell that).
      if (std::strstr(e.what(), "Failed to allocate") != nullptr) throw std::bad_alloc();
      ok = false;
    }
    if (!ok) {
      errno = 0;  // no system error: the text itself is not valid JSON
      return false;
    }
    static_cast<Json::Value&>(*this).swap(parsed);
    errno = 0;  // retried interruptions leave nothing to report
    return true;
  });
}

bool JsonValue::toFile(const std::string& path) const {
  // The text goes straight into the new file, through a fixed buffer: it is
  // never held whole in memory. A text past the cap stops the replace as
  // soon as it passes it, and the old file stays.
  return internal::FalseOnNoMemory([&] {
    JsonFileBuffer buffer;
    const std::unique_ptr<Json::StreamWriter> writer(CompactWriterBuilder().newStreamWriter());
    return internal::ReplaceFileSync(path, [&](int fd) {
      buffer.Start(fd);
      // A stream swallows the failures of its buffer and only sets badbit;
      // with badbit among its exceptions, the first one stops the writer
      // (and memory running out in the writer passes on as std::bad_alloc).
      std::ostream out(&buffer);
      out.exceptions(std::ios::badbit | std::ios::failbit);
      try {
        writer->write(*this, &out);
        out.put('\n');
        out.flush();
      } catch (const std::ios_base::failure&) {
        errno = buffer.error() != 0 ? buffer.error() : EIO;
        return false;
      }
      return true;
    });
  });
}

std::string JsonValue::toString() const { return JsonToString(*this); }

std::string JsonToString(const Json::Value& value) {
  // Not Json::writeString: a stream swallows the exceptions of its buffer and
  // only sets badbit, so memory running out mid-text would pass as a short
  // text (and Save would write a torn file). With badbit among the stream's
  // exceptions, the std::bad_alloc passes on.
  std::ostringstream out;
  out.exceptions(std::ios::badbit | std::ios::failbit);
  const std::unique_ptr<Json::StreamWriter> writer(CompactWriterBuilder().newStreamWriter());
  writer->write(value, &out);
  if (!out) throw std::bad_alloc();
  return out.str();
}

template <>
bool isJsonType<std::string>(const Json::Value& v) {
  return v.isConvertibleTo(Json::stringValue);
}
template <>
bool isJsonType<bool>(const Json::Value& v) {
  return v.isConvertibleTo(Json::booleanValue);
}
template <>
bool isJsonType<int>(const Json::Value& v) {
  return v.isConvertibleTo(Json::intValue);
}
template <>
bool isJsonType<unsigned int>(const Json::Value& v) {
  return v.isConvertibleTo(Json::uintValue);
}
template <>
bool isJsonType<long long>(const Json::Value& v) {  // NOLINT(google-runtime-int)
  // Stored integers only. An unsigned value beyond the signed range would make
  // asInt64 throw a jsoncpp exception, so it fails the test instead.
  return v.type() == Json::intValue || (v.type() == Json::uintValue && v.isInt64());
}
template <>
bool isJsonType<double>(const Json::Value& v) {
  return v.isConvertibleTo(Json::realValue);
}

template <>
std::string asJsonType<std::string>(const Json::Value& v) {
  return v.asString();
}
template <>
bool asJsonType<bool>(const Json::Value& v) {
  return v.asBool();
}
template <>
int asJsonType<int>(const Json::Value& v) {
  return v.asInt();
}
template <>
unsigned int asJsonType<unsigned int>(const Json::Value& v) {
  return v.asUInt();
}
template <>
long long asJsonType<long long>(const Json::Value& v) {  // NOLINT(google-runtime-int)
  return v.asInt64();
}
template <>
double asJsonType<double>(const Json::Value& v) {
  return v.asDouble();
}

std::string AppendData(const Json::Value& data) { return ", data=" + JsonToString(data); }

namespace {

// The member `key` of the object `obj`, or null when `required` is false and
// the member is absent. Throws the reader's errors for a non-object and for a
// missing required member. One lookup, and never an insertion.
const Json::Value* FindMember(const Json::Value& obj, const std::string& key, bool required) {
  if (!obj.isObject()) throw Error(Error::kInvalidJsonValue, "Not an object" + AppendData(obj));
  const Json::Value* member = obj.find(key.data(), key.data() + key.size());
  if (member == nullptr && required) {
    throw Error(Error::kInvalidJsonValue, "Missing property: " + key + AppendData(obj));
  }
  return member;
}

}  // namespace

template <typename T>
void GetJsonValue(T& out, const Json::Value& obj, const std::string& key, bool required) {
  const Json::Value* member = FindMember(obj, key, required);
  if (member == nullptr) return;
  if (!isJsonType<T>(*member)) {
    if (!required) return;
    throw Error(Error::kInvalidJsonValue, "Not a string" + AppendData(obj));
  }
  out = asJsonType<T>(*member);
}

template <>
void GetJsonValue<Json::Value>(Json::Value& out, const Json::Value& obj, const std::string& key,
                               bool required) {
  const Json::Value* member = FindMember(obj, key, required);
  if (member != nullptr) out = *member;
}

template void GetJsonValue<std::string>(std::string&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<bool>(bool&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<int>(int&, const Json::Value&, const std::string&, bool);
template void GetJsonValue<unsigned int>(unsigned int&, const Json::Value&, const std::string&,
                                         bool);
template void GetJsonValue<long long>(long long&,  // NOLINT(google-runtime-int)
                                      const Json::Value&, const std::string&, bool);
template void GetJsonValue<double>(double&, const Json::Value&, const std::string&, bool);

void JsonApplyChanges(Json::Value& target, const Json::Value& changes) {
  if (!changes.isObject() || changes.empty()) return;
  // Members can only be written into an object or null; anything else under a
  // non-empty change object is replaced as if the member were absent.
  if (!target.isObject() && !target.isNull()) target = Json::Value();
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    const std::string name = it.key().asString();
    const Json::Value& change = *it;
    if (change.isNull()) {
      if (target.isObject()) target.removeMember(name);
    } else if (change.isObject()) {
      JsonApplyChanges(target[name], change);
    } else {
      target[name] = change;
    }
  }
}

}  // namespace orvane
