// The path splitting functions on arbitrary bytes.
//
// Input: a prefix (libFuzzer's length-prefixed string) and then the path.
// Invariants: Basename holds no '/'; Dirname + "/" + Basename gives the path
// back when it has a '/', and both are the path itself when it has none; the
// extension is what follows the basename's last '.', holds no '.', and its
// lower-case form differs only by tolower; StringStartWith agrees with a
// byte-wise comparison.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "orvane/common/file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::string prefix = provider.ConsumeRandomLengthString();
  const std::string path = provider.ConsumeRemainingBytesAsString();

  const std::string base = orvane::Basename(path);
  const std::string dir = orvane::Dirname(path);
  FUZZ_CHECK(base.find('/') == std::string::npos);
  if (path.find('/') == std::string::npos) {
    FUZZ_CHECK(base == path && dir == path);
  } else {
    FUZZ_CHECK(dir + "/" + base == path);
    FUZZ_CHECK(orvane::StringStartWith(path, dir + "/"));
  }

  const std::string extension = orvane::GetFileExtension(path, false);
  const std::string lower = orvane::GetFileExtension(path, true);
  FUZZ_CHECK(extension.find('.') == std::string::npos);
  if (base.find('.') == std::string::npos) {
    FUZZ_CHECK(extension.empty());
  } else {
    FUZZ_CHECK(base.size() > extension.size());
    FUZZ_CHECK(base.substr(base.size() - extension.size() - 1) == "." + extension);
  }
  FUZZ_CHECK(lower.size() == extension.size());
  for (size_t i = 0; i < extension.size(); ++i) {
    FUZZ_CHECK(lower[i] ==
               static_cast<char>(std::tolower(static_cast<unsigned char>(extension[i]))));
  }

  const bool starts =
      prefix.size() <= path.size() && std::equal(prefix.begin(), prefix.end(), path.begin());
  FUZZ_CHECK(orvane::StringStartWith(path, prefix) == starts);
  FUZZ_CHECK(orvane::StringStartWith(path, ""));
  FUZZ_CHECK(orvane::StringStartWith(path, path));
  FUZZ_CHECK(orvane::StringStartWith(path, path.substr(0, path.size() / 2)));
  FUZZ_CHECK(orvane::StringStartWith(path + prefix, path));
  return 0;
}
