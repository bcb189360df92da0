// A search service in miniature, using the library as the real one does:
// count searches per user, save, load them back, and meet a failure. Runs in
// the test sandbox (private /var, test users, private system log), so the
// host is never touched.
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "orvane/collector/collector.h"
#include "orvane/common/error.h"
#include "support/files.h"
#include "support/sandbox/sandbox.h"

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

std::string ReadAll(const char* path) {
  std::string text;
  if (!orvane::test::ReadFile(path, &text)) return orvane::test::ErrnoText("(cannot read)") + "\n";
  return text;
}

void Step(const std::string& what) { std::cout << "\n== " << what << "\n"; }

}  // namespace

int main(int argc, char** argv) {
  orvane::test::EnterSandbox();
  if (!orvane::test::SandboxActive()) {
    std::cerr << "The demo runs as root inside a private sandbox: "
              << orvane::test::SandboxUnavailableReason() << "\n";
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
    orvane::test::BecomeUser(orvane::test::kAlice);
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
    orvane::test::ResetToRoot();
    if (!orvane::test::WriteFile(kCollectorRecordPath, "[{\"uid\": 1001, \"search_count\": 3},")) {
      std::cout << "    " << orvane::test::ErrnoText("cannot write the file") << "\n";
      return 1;
    }
    orvane::test::BecomeUser(orvane::test::kAlice);
    orvane::test::DrainLog();
    try {
      Collector broken;
      std::cout << "    unexpected: the corrupted file loaded\n";
      return 1;
    } catch (const orvane::Error& e) {
      std::cout << "    orvane::Error code " << e.code() << "\n"
                << "    what():    " << e.what() << "\n"
                << "    message:   " << e.message() << "\n";
    }
    for (const orvane::test::LogLine& line : orvane::test::DrainLog()) {
      std::cout << "    system log <" << line.priority << ">: " << line.message << "\n";
    }
    std::cout << "    still running as uid " << geteuid() << "; the file was left as it was\n";
  } catch (const std::exception& e) {
    std::cerr << "demo failed: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
