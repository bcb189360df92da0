// The sandbox launcher: makes the test sandbox (setup.h), installs
// shared libraries into /var/packages/Orvane/target/lib inside it, and runs a
// program there, telling it through the environment that the sandbox is made.
//
//   orvane_sandbox_launcher [--lib FILE]... [--syslog] -- PROGRAM [ARG]...
//
// For test binaries whose libraries the dynamic loader must find inside the
// sandbox: it resolves them when the binary starts, before its main() could
// make a sandbox of its own. A library installed here is found the way the
// appliance finds it, through the RUNPATH of the library that needs it:
// LD_LIBRARY_PATH is removed from the program's environment.
//
// For programs that use only the library's installed interface (the demo, the
// benchmark) it is the whole environment: the private /var, the test user
// database and, with --syslog, a system log. That is a reader of /dev/log
// that appends each message, as syslog() sent it, as a line to
// /var/log/syslog; it is a process of its own, which ends with the program.
//
// Without root, or when the sandbox cannot be made, exits 77 (a skipped test
// to CTest), or 1 when ORVANE_REQUIRE_SANDBOX=1; otherwise it becomes the
// program (127 when that cannot be started).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/common/file_io.h"
#include "support/files.h"
#include "support/sandbox/setup.h"

namespace {

namespace setup = orvane::test::setup;

constexpr char kLibraryDir[] = "/var/packages/Orvane/target/lib";
constexpr char kSystemLog[] = "/var/log/syslog";
constexpr int kSkipped = 77;

int Usage() {
  std::fprintf(stderr,
               "usage: orvane_sandbox_launcher [--lib FILE]... [--syslog] -- PROGRAM [ARG]...\n");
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

// Appends each datagram of `log_socket` to `log` as a line, until the launcher's
// process, then the program, is gone.
[[noreturn]] void ReadLogForever(int log_socket, int log) {
  static char datagram[64 * 1024 + 1];
  for (;;) {
    pollfd waiting{log_socket, POLLIN, 0};
    if (poll(&waiting, 1, -1) < 0 && errno != EINTR) break;
    const ssize_t n = recv(log_socket, datagram, sizeof(datagram) - 1, MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    if (n < 0) continue;
    datagram[n] = '\n';
    if (!orvane::internal::WriteAll(log, std::string_view(datagram, static_cast<size_t>(n) + 1))) {
      break;
    }
  }
  std::fprintf(stderr, "sandbox launcher: the system log stops: %s\n", std::strerror(errno));
  _exit(1);
}

// Binds /dev/log and starts its reader in a child process, which the kernel
// ends when this process, then the program, ends.
void StartSystemLog() {
  setup::Check(mkdir("/var/log", 0755) == 0 || errno == EEXIST, "mkdir /var/log");
  const int log = open(kSystemLog, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  setup::Check(log >= 0, std::string("open ") + kSystemLog);
  const int log_socket = setup::BindLogSocket();
  const pid_t launcher = getpid();
  const pid_t reader = fork();
  setup::Check(reader >= 0, "fork");
  if (reader == 0) {
    // The program's standard input and output are not the reader's to hold.
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 ||
        prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
      _exit(1);
    }
    if (getppid() != launcher) _exit(0);  // gone before the signal was asked for
    ReadLogForever(log_socket, log);
  }
  close(log_socket);
  close(log);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> libraries;
  bool system_log = false;
  int program = 1;
  for (; program < argc && std::strcmp(argv[program], "--") != 0; ++program) {
    if (std::strcmp(argv[program], "--syslog") == 0) {
      system_log = true;
      continue;
    }
    if (std::strcmp(argv[program], "--lib") != 0 || program + 1 == argc) return Usage();
    libraries.emplace_back(argv[++program]);
  }
  if (++program >= argc) return Usage();

  try {
    setup::MakeSandbox();
    InstallLibraries(libraries);
    if (system_log) StartSystemLog();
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
