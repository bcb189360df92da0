#include "orvane/common/json.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <memory>
#include <sstream>

#include "orvane/common/error.h"
#include "orvane/common/file.h"

namespace orvane {
namespace {

// Deepest nesting of arrays and objects that a parse accepts; keeps a parse
// well inside a small thread stack.
constexpr int kMaxJsonDepth = 256;

// Closes a descriptor at scope end, keeping errno as it was.
class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ~ScopedFd() {
    if (fd_ >= 0) {
      const int saved = errno;
      close(fd_);
      errno = saved;
    }
  }
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result (close can report a deferred write error).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
};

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

// Reads all of `fd` into `text`. False with errno set on a read error.
bool ReadAll(int fd, std::string& text) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      return false;
    }
  }
}

// Writes all of `text` to `fd`, across short writes and interruptions.
bool WriteAll(int fd, const std::string& text) {
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Creates a new file beside `path` exclusively, never through a link, with
// `mode` (less the umask). Sets `temp_path`. Returns the descriptor or -1.
int CreateTempBeside(const std::string& path, mode_t mode, std::string& temp_path) {
  static const char kHex[] = "0123456789abcdef";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[8];
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
      if (errno == EINTR) continue;
      return -1;
    }
    temp_path = path + ".tmp.";
    for (unsigned char byte : random) {
      temp_path += kHex[byte >> 4];
      temp_path += kHex[byte & 0xF];
    }
    const int fd =
        open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

bool SyncFolderOf(const std::string& path) {
  std::string folder = Dirname(path);
  if (folder == path) folder = ".";  // no slash: the current folder
  if (folder.empty()) folder = "/";
  ScopedFd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  return fsync(fd.get()) == 0;
}

}  // namespace

bool JsonValue::fromFile(const std::string& path) {
  ScopedFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = EINVAL;
    return false;
  }
  std::string text;
  if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) < text.max_size()) {
    text.reserve(static_cast<size_t>(st.st_size));
  }
  if (!ReadAll(fd.get(), text)) return false;

  const std::unique_ptr<Json::CharReader> reader(StrictReaderBuilder().newCharReader());
  Json::Value parsed;
  std::string errors;
  bool ok = false;
  try {
    ok = reader->parse(text.data(), text.data() + text.size(), &parsed, &errors);
  } catch (const Json::Exception&) {
    ok = false;  // jsoncpp throws for input past its nesting limit
  }
  if (!ok) {
    errno = 0;  // no system error: the text itself is not valid JSON
    return false;
  }
  static_cast<Json::Value&>(*this).swap(parsed);
  return true;
}

bool JsonValue::toFile(const std::string& path) const {
  // The final line break is written on its own: appending it to the text
  // could copy the whole text.
  const std::string text = JsonToString(*this);

  // A replaced regular file keeps its permission bits; anything else at the
  // path (nothing, a link) gives a fresh file the usual 0666 less the umask.
  struct stat old;
  const bool replaces_file = lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  const mode_t mode = replaces_file ? (old.st_mode & 07777) : 0666;

  std::string temp_path;
  ScopedFd fd(CreateTempBeside(path, mode, temp_path));
  if (fd.get() < 0) return false;

  const auto fail = [&temp_path]() {
    const int saved = errno;
    unlink(temp_path.c_str());
    errno = saved;
    return false;
  };
  // The umask may have cleared bits the old file had.
  if (replaces_file && fchmod(fd.get(), mode) != 0) return fail();
  if (!WriteAll(fd.get(), text) || !WriteAll(fd.get(), "\n")) return fail();
  if (fsync(fd.get()) != 0) return fail();
  if (!fd.Close()) return fail();
  if (rename(temp_path.c_str(), path.c_str()) != 0) return fail();
  // The new file is in place; only its durability is left to ensure.
  return SyncFolderOf(path);
}

std::string JsonValue::toString() const { return JsonToString(*this); }

std::string JsonToString(const Json::Value& value) {
  return Json::writeString(CompactWriterBuilder(), value);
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
