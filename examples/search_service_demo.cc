// A search service in miniature, using the library as the real one does:
// count searches per user, save, load them back, and meet a failure. Only the
// library's installed interface and the system's own calls are used. It runs
// as root in the sandbox that the test sandbox's launcher makes (private
// /var, test users, a private system log in /var/log/syslog), so the host is
// never touched: scripts/demo.sh starts it there.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "orvane/common/json.h"

namespace {

using orvane::collector::Collector;
using orvane::collector::kCollectorRecordPath;

std::string UserName(unsigned int uid) {
  // The demo has one thread.
  // cppcheck-suppress getpwuidCalled
  const passwd* pw = getpwuid(uid);  // NOLINT(concurrency-mt-unsafe)
  return pw != nullptr ? pw->pw_name : "unknown";
}

void PrintTable(const Json::Value& dump) {
  std::printf("    %-12s %-10s %s\n", "uid", "user", "searches");
  for (const Json::Value& record : dump) {
    const unsigned int uid = record["uid"].asUInt();
    std::printf("    %-12u %-10s %d\n", uid, UserName(uid).c_str(), record["search_count"].asInt());
  }
}

constexpr char kSystemLog[] = "/var/log/syslog";

// True in the launcher's sandbox: it names the sandbox's mount namespace in
// the environment, and that must be this process's own.
bool InLaunchersSandbox() {
  // The demo has one thread.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* launched = std::getenv("ORVANE_SANDBOX_MOUNT_NAMESPACE");
  std::error_code error;
  const std::string own = std::filesystem::read_symlink("/proc/self/ns/mnt", error).string();
  return launched != nullptr && !error && own == launched;
}

// Takes the effective identity of user `name`, as its service runs, keeping
// the real and saved user ids root so that the library can switch to root and
// back: root first, then the user's groups, group id and user id.
void BecomeUser(const char* name) {
  // The demo has one thread.
  // cppcheck-suppress getpwnamCalled
  const passwd* pw = getpwnam(name);  // NOLINT(concurrency-mt-unsafe)
  if (pw == nullptr || seteuid(0) != 0 || initgroups(name, pw->pw_gid) != 0 ||
      setegid(pw->pw_gid) != 0 || seteuid(pw->pw_uid) != 0) {
    throw std::system_error(errno, std::generic_category(), std::string("cannot become ") + name);
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return file ? text.str() : "(cannot read)\n";
}

// The system log's lines after its first `skip` bytes, once the one at the end
// is complete: syslog() has sent it when it returns, the log's reader writes it
// soon after.
std::vector<std::string> LogLinesAfter(std::uintmax_t skip) {
  std::string text;
  for (int tries = 0; tries < 200; ++tries) {
    text = ReadAll(kSystemLog);
    text.erase(0, static_cast<size_t>(std::min<std::uintmax_t>(skip, text.size())));
    if (!text.empty() && text.back() == '\n') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void Step(const std::string& what) { std::cout << "\n== " << what << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  if (!InLaunchersSandbox() || geteuid() != 0) {
    std::cerr << "The demo runs as root inside a private sandbox: start it with "
                 "orvane_sandbox_launcher --syslog -- (scripts/demo.sh does)\n";
    return 1;
  }
  std::vector<unsigned int> uids;
  for (int i = 1; i < argc; ++i) uids.push_back(static_cast<unsigned int>(std::stoul(argv[i])));
  if (uids.empty()) uids = {1001, 1002, 1001, 1003, 1001, 1002, 4294967295u};

  try {
    Step("The service starts as alice (uid 1001); the registry loads as root");
    std::error_code error;
    std::filesystem::create_directories("/var/packages/Orvane/etc", error);
    if (error) {
      std::cerr << "cannot create the record folder: " << error.message() << "\n";
      return 1;
    }
    BecomeUser("alice");
    Collector collector;
    std::cout << "    " << kCollectorRecordPath
              << " does not exist yet: " << collector.Dump().size() << " records; running as uid "
              << geteuid() << "\n";

    Step("Searches come in");
    for (unsigned int uid : uids) {
      collector.RecordQuery(uid, Json::Value("query text is not examined"));
      std::cout << "    search by uid " << uid << " (" << UserName(uid) << ")\n";
    }
    PrintTable(collector.Dump());

    Step("Save: written as root, atomically, then back to uid " + std::to_string(geteuid()));
    collector.Save();
    std::cout << "    " << kCollectorRecordPath << ": " << ReadAll(kCollectorRecordPath);

    Step("A restarted service loads the counts back");
    Collector restarted;
    PrintTable(restarted.Dump());
    std::cout << "    as JSON: " << orvane::JsonToString(restarted.Dump()) << "\n";

    Step("The file gets corrupted; the next start fails cleanly");
    BecomeUser("root");
    if (!(std::ofstream(kCollectorRecordPath) << "[{\"uid\": 1001, \"search_count\": 3},")) {
      std::cout << "    cannot write the file\n";
      return 1;
    }
    BecomeUser("alice");
    const std::uintmax_t logged = std::filesystem::file_size(kSystemLog, error);
    if (error) {
      std::cerr << "no system log at " << kSystemLog << ": " << error.message() << "\n";
      return 1;
    }
    try {
      Collector broken;
      std::cout << "    unexpected: the corrupted file loaded\n";
      return 1;
    } catch (const orvane::Error& e) {
      std::cout << "    orvane::Error code " << e.code() << "\n"
                << "    what():    " << e.what() << "\n"
                << "    message:   " << e.message() << "\n";
    }
    const std::vector<std::string> lines = LogLinesAfter(logged);
    if (lines.empty()) {
      std::cout << "    unexpected: no line reached the system log\n";
      return 1;
    }
    for (const std::string& line : lines) std::cout << "    system log: " << line << "\n";
    std::cout << "    still running as uid " << geteuid() << "; the file was left as it was\n";
    // Root again, so that a leak check at exit (a sanitized build's) may
    // trace this process, which the switches made undumpable.
    BecomeUser("root");
  } catch (const std::exception& e) {
    std::cerr << "demo failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
