// The sandbox launcher: makes the test sandbox (setup.h), installs
// shared libraries into /var/packages/Orvane/target/lib inside it, and runs a
// program there, telling it through the environment that the sandbox is made.
//
//   orvane_sandbox_launcher [--lib FILE]... -- PROGRAM [ARG]...
//
// For test binaries whose libraries the dynamic loader must find inside the
// sandbox: it resolves them when the binary starts, before its main() could
// make a sandbox of its own. A library installed here is found the way the
// appliance finds it, through the RUNPATH of the library that needs it:
// LD_LIBRARY_PATH is removed from the program's environment.
//
// Without root, or when the sandbox cannot be made, exits 77 (a skipped test
// to CTest), or 1 when ORVANE_REQUIRE_SANDBOX=1; otherwise it becomes the
// program (127 when that cannot be started).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/sandbox/setup.h"

namespace {

namespace setup = orvane::test::setup;

constexpr char kLibraryDir[] = "/var/packages/Orvane/target/lib";
constexpr int kSkipped = 77;

int Usage() {
  std::fprintf(stderr, "usage: orvane_sandbox_launcher [--lib FILE]... -- PROGRAM [ARG]...\n");
  return 2;
}

// Copies each of `libraries` (symbolic links followed) into kLibraryDir under
// its own file name.
void InstallLibraries(const std::vector<std::string>& libraries) {
  for (const char* dir :
       {"/var/packages", "/var/packages/Orvane", "/var/packages/Orvane/target", kLibraryDir}) {
    setup::Check(mkdir(dir, 0755) == 0 || errno == EEXIST, std::string("mkdir ") + dir);
  }
  for (const std::string& library : libraries) {
    const std::string target =
        std::string(kLibraryDir) + "/" + library.substr(library.find_last_of('/') + 1);
    std::string content;
    setup::Check(orvane::test::ReadFile(library, &content), "read " + library);
    setup::Check(orvane::test::WriteFile(target, content), "write " + target);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> libraries;
  int program = 1;
  for (; program < argc && std::strcmp(argv[program], "--") != 0; ++program) {
    if (std::strcmp(argv[program], "--lib") != 0 || program + 1 == argc) return Usage();
    libraries.emplace_back(argv[++program]);
  }
  if (++program >= argc) return Usage();

  try {
    setup::MakeSandbox();
    InstallLibraries(libraries);
    const std::string mount_namespace = setup::MountNamespace();
    setup::Check(!mount_namespace.empty(), "readlink /proc/self/ns/mnt");
    setup::Check(setenv(setup::kLaunchedVariable, mount_namespace.c_str(), 1) == 0, "setenv");
    setup::Check(unsetenv("LD_LIBRARY_PATH") == 0, "unsetenv");
  } catch (const setup::SetupError& error) {
    const bool fail = setup::SandboxRequired();
    std::fprintf(stderr, "sandbox launcher: no sandbox (%s); %s\n", error.what(),
                 fail ? "failing (ORVANE_REQUIRE_SANDBOX=1)" : "skipping");
    return fail ? 1 : kSkipped;
  }
  execvp(argv[program], argv + program);
  std::fprintf(stderr, "sandbox launcher: cannot run %s: %s\n", argv[program],
               std::strerror(errno));
  return 127;
}
