// Bytes as the content of a file read by JsonValue::fromFile, then each
// element of what it read as a usage record.
//
// Invariants: a rejected text leaves the value as it was and errno 0 (the
// file itself was readable); an accepted value is written as ASCII text that
// reads back to the same value when all its strings are UTF-8, and to one
// whose strings all are otherwise; a record is either built or refused with
// Error(kInvalidJsonValue), and a built record survives its own asJson().
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"

namespace {

// fromFile takes a path and opens it without following links, which rules
// out /proc/self/fd/N of a memfd: one real temporary file per process,
// rewritten for each input, removed at exit.
const std::string& TempPath() {
  static const std::string path = [] {
    char name[] = "/tmp/orvane_json_file_fuzzer.XXXXXX";
    const int fd = mkstemp(name);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    std::atexit([] { unlink(TempPath().c_str()); });
    return std::string(name);
  }();
  return path;
}

void WriteTempFile(const char* data, size_t size) {
  const int fd = open(TempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  FUZZ_CHECK(fd >= 0);
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    FUZZ_CHECK(n > 0);
    data += n;
    size -= static_cast<size_t>(n);
  }
  FUZZ_CHECK(close(fd) == 0);
}

void CheckRecord(const Json::Value& element) {
  try {
    const orvane::collector::User user(element);
    const orvane::collector::User again(user.asJson());
    FUZZ_CHECK(again.uid() == user.uid());
    FUZZ_CHECK(again.search_count() == user.search_count());
  } catch (const orvane::Error& e) {
    FUZZ_CHECK(e.code() == orvane::Error::kInvalidJsonValue);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteTempFile(reinterpret_cast<const char*>(data), size);
  const Json::Value sentinel("not read");
  orvane::JsonValue value(sentinel);
  errno = EBADF;
  if (!value.fromFile(TempPath())) {
    FUZZ_CHECK(errno == 0);
    FUZZ_CHECK(value == sentinel);
    return 0;
  }

  const std::string text = value.toString();
  WriteTempFile(text.data(), text.size());
  orvane::JsonValue reread;
  FUZZ_CHECK(orvane::fuzz::IsAscii(text));
  FUZZ_CHECK(reread.fromFile(TempPath()));
  FUZZ_CHECK(orvane::fuzz::AllStringsUtf8(reread));
  if (orvane::fuzz::AllStringsUtf8(value)) FUZZ_CHECK(reread == value);

  for (const Json::Value& element : value) CheckRecord(element);
  return 0;
}
