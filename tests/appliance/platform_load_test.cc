// The appliance build in the sandbox: the loader took every platform library
// from the folder the library's RUNPATH names, with no LD_LIBRARY_PATH.
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "orvane/common/file.h"
#include "support/sandbox/sandbox.h"

namespace orvane {
namespace test {
namespace {

// The paths of the objects loaded into the process, as the loader opened them.
std::vector<std::string> LoadedObjects() {
  std::vector<std::string> paths;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
        return 0;
      },
      &paths);
  return paths;
}

using AppliancePlatformTest = SandboxTest;

TEST_F(AppliancePlatformTest, ComesFromTheRunPathAlone) {
  // Through the library into the platform: the fixture's fresh tmpfs.
  EXPECT_TRUE(IsMountPoint("/var/packages"));
  EXPECT_EQ(std::getenv("LD_LIBRARY_PATH"), nullptr);
  const std::vector<std::string> loaded = LoadedObjects();
  for (const std::string name :
       {"libquencredentials.so.6", "libquensdk.so.6", "libquencore.so.6", "libquenacl.so"}) {
    std::vector<std::string> found;
    for (const std::string& path : loaded) {
      if (path.size() >= name.size() + 1 &&
          path.compare(path.size() - name.size() - 1, std::string::npos, "/" + name) == 0) {
        found.push_back(path);
      }
    }
    EXPECT_EQ(found, std::vector<std::string>{"/var/packages/Orvane/target/lib/" + name});
  }
}

}  // namespace
}  // namespace test
}  // namespace orvane
