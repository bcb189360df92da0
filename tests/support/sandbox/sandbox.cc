#include "support/sandbox/sandbox.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "orvane/identity/identity.h"
#include "support/files.h"
#include "support/fixtures.h"

namespace orvane {
namespace test {
namespace {

using setup::Check;
using setup::SetupError;
using test::ErrnoText;

constexpr char kPackagesDir[] = "/var/packages";

// How long DrainLog waits for messages still on their way (a forked child's).
constexpr std::chrono::milliseconds kStragglerWait(25);

// The harness's state. Never destroyed: the log reader thread may still be
// running while the process exits.
struct State {
  bool active = false;
  bool launched = false;  // the launcher made it; this process bound /dev/log
  std::string reason = "EnterSandbox() was not called";
  int log_fd = -1;
  std::mutex mutex;               // guards `received` and reads of log_fd
  std::vector<LogLine> received;  // read from log_fd, not yet drained
  std::vector<std::string> removed_users;
  std::vector<TestUser> added_users;  // listed ahead of kUsers
  int extra_groups = 0;               // of the first user added
};

State& TheState() {
  static State* state = new State;
  return *state;
}

// Rewrites the database files in place: they are bind-mounted over /etc, so
// the inodes must stay.
void RewriteUserDatabase() {
  const State& state = TheState();
  const auto [passwd, group] =
      setup::UserDatabase(state.removed_users, state.added_users, state.extra_groups);
  for (const auto& [path, text] :
       {std::pair{setup::kPasswdFile, passwd}, std::pair{setup::kGroupFile, group}}) {
    if (!test::WriteFile(path, text)) ADD_FAILURE() << ErrnoText(std::string("write ") + path);
  }
}

// Splits glibc's framing "<PRI>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" (the
// timestamp is strftime's "%h %e %T", 15 characters). A datagram that does not
// match keeps priority -1 and only `raw`.
LogLine ParseLogLine(std::string raw) {
  constexpr size_t kTimestampLength = 15;
  LogLine line;
  line.raw = std::move(raw);
  const std::string& text = line.raw;
  const size_t priority_end = text.find('>');
  if (text.empty() || text[0] != '<' || priority_end == std::string::npos || priority_end == 1 ||
      priority_end > 4) {
    return line;
  }
  int priority = 0;
  for (size_t i = 1; i < priority_end; ++i) {
    if (text[i] < '0' || text[i] > '9') return line;
    priority = priority * 10 + (text[i] - '0');
  }
  const size_t tag_begin = priority_end + 1 + kTimestampLength + 1;
  if (text.size() < tag_begin || text[tag_begin - 1] != ' ') return line;
  const size_t separator = text.find(": ", tag_begin);
  if (separator == std::string::npos) return line;
  std::string tag = text.substr(tag_begin, separator - tag_begin);
  const size_t pid = tag.rfind('[');
  if (pid != std::string::npos && pid + 2 < tag.size() && tag.back() == ']' &&
      tag.find_first_not_of("0123456789", pid + 1) == tag.size() - 1) {
    tag.erase(pid);
  }
  line.priority = priority;
  line.tag = std::move(tag);
  line.message = text.substr(separator + 2);
  return line;
}

// Moves every datagram waiting on the log socket to state.received; "" or
// the failure. The caller holds state.mutex.
std::string ReadWaitingLocked(State& state) {
  for (;;) {
    // MSG_TRUNC: the waiting datagram's length, with no buffer to fill.
    // cppcheck-suppress nullPointer
    const ssize_t size = recv(state.log_fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return "";
      if (errno == EINTR) continue;
      return ErrnoText("recv /dev/log");
    }
    std::string raw(static_cast<size_t>(size), '\0');
    const ssize_t n = recv(state.log_fd, raw.data(), raw.size(), MSG_DONTWAIT);
    if (n < 0) return ErrnoText("recv /dev/log");
    raw.resize(static_cast<size_t>(n));
    state.received.push_back(ParseLogLine(std::move(raw)));
  }
}

// Empties the log socket as messages arrive. A datagram socket queues only a
// few messages (net.unix.max_dgram_qlen, 10 by default) whatever its buffer
// size, and glibc's syslog() blocks when the queue is full: without this
// reader a test that logs more than that between two drains would hang.
void ReadLogForever() {
  State& state = TheState();
  for (;;) {
    pollfd waiting{state.log_fd, POLLIN, 0};
    if (poll(&waiting, 1, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "sandbox: log reader stops: %s\n", ErrnoText("poll").c_str());
      return;
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string error = ReadWaitingLocked(state);
    if (!error.empty()) {
      std::fprintf(stderr, "sandbox: log reader stops: %s\n", error.c_str());
      return;
    }
  }
}

// Starts the reader with every signal blocked, so that signals meant for the
// tests reach the main thread. The fork handlers keep a forked child (a death
// test) from inheriting the mutex locked by the reader.
void StartLogReader() {
  sigset_t all;
  sigset_t previous;
  Check(sigfillset(&all) == 0, "sigfillset");
  errno = pthread_sigmask(SIG_BLOCK, &all, &previous);
  Check(errno == 0, "pthread_sigmask");
  try {
    std::thread(ReadLogForever).detach();
  } catch (const std::system_error& error) {
    (void)pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    throw SetupError(std::string("start log reader: ") + error.what());
  }
  errno = pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  Check(errno == 0, "pthread_sigmask");
  errno = pthread_atfork([] { TheState().mutex.lock(); }, [] { TheState().mutex.unlock(); },
                         [] { TheState().mutex.unlock(); });
  Check(errno == 0, "pthread_atfork");
}

// The threads of this process; -1 when /proc/self/task cannot be listed.
// unshare(CLONE_NEWNS) moves the calling thread alone: any other thread would
// go on in the host's namespace.
int ThreadCount() {
  std::vector<std::string> tasks;
  return test::ListFolder("/proc/self/task", &tasks) ? static_cast<int>(tasks.size()) : -1;
}

// Threads present before any code of the program ran: 1 natively, more under
// a user-mode emulator, whose own threads do no work for the program. Counted
// from a constructor that runs before the program's other initialisers.
int initial_threads = 0;
__attribute__((constructor(101))) void CountInitialThreads() { initial_threads = ThreadCount(); }

// Sets the effective identity to `user`, with its groups from the user
// database, in the platform's order (orvane/identity/identity.h).
void SetEffectiveIdentity(const TestUser& user) {
  identity::Ids target;
  target.euid = user.uid;
  target.egid = user.gid;
  if (!identity::GroupsOf(user.name, user.gid, target.groups)) {
    ADD_FAILURE() << ErrnoText(std::string("getgrouplist for ") + user.name);
    return;
  }
  if (!identity::ApplyIds(target)) {
    ADD_FAILURE() << ErrnoText(std::string("switch to ") + user.name);
  }
}

}  // namespace

void EnterSandbox() {
  State& state = TheState();
  if (state.active) return;
  // Made by the launcher when its namespace is this process's own; the log
  // socket is still this process's to bind and read, the launcher having
  // gone with its exec.
  const char* launched = std::getenv(setup::kLaunchedVariable);
  const bool made = launched != nullptr && *launched != '\0' && setup::MountNamespace() == launched;
  try {
    setup::CheckRoot();
    if (!made) {
      const int threads = ThreadCount();
      Check(threads >= 0, "list /proc/self/task");
      if (threads != std::max(initial_threads, 1)) {
        throw SetupError(std::to_string(threads) +
                         " threads already run; the sandbox is entered before any starts");
      }
      setup::MakeSandbox();
    }
    state.log_fd = setup::BindLogSocket();
    StartLogReader();
  } catch (const SetupError& error) {
    state.reason = error.what();
    return;
  }
  state.active = true;
  state.launched = made;
  state.reason.clear();
}

bool SandboxMadeByLauncher() { return TheState().launched; }

bool SandboxActive() { return TheState().active; }

const std::string& SandboxUnavailableReason() { return TheState().reason; }

bool SandboxRequired() { return setup::SandboxRequired(); }

std::vector<LogLine> DrainLog() {
  if (!TheState().active) return {};
  std::this_thread::sleep_for(kStragglerWait);
  return DrainOwnLog();
}

std::vector<LogLine> DrainOwnLog() {
  State& state = TheState();
  if (!state.active) return {};
  std::lock_guard<std::mutex> lock(state.mutex);
  const std::string error = ReadWaitingLocked(state);
  if (!error.empty()) ADD_FAILURE() << error;
  return std::exchange(state.received, {});
}

void RemoveTestUser(const std::string& name) {
  if (!setup::IsTestUser(name)) {
    ADD_FAILURE() << "no test user " << name;
    return;
  }
  std::vector<std::string>& removed = TheState().removed_users;
  if (std::find(removed.begin(), removed.end(), name) == removed.end()) removed.push_back(name);
  RewriteUserDatabase();
}

void AddTestUser(const TestUser& user, int groups) {
  if (TheState().added_users.empty()) TheState().extra_groups = groups > 1 ? groups - 1 : 0;
  TheState().added_users.push_back(user);
  RewriteUserDatabase();
}

void RestoreTestUsers() {
  TheState().removed_users.clear();
  TheState().added_users.clear();
  TheState().extra_groups = 0;
  RewriteUserDatabase();
}

void BecomeUser(const TestUser& user) { SetEffectiveIdentity(user); }

void ResetToRoot() { SetEffectiveIdentity(kRoot); }

void SandboxTest::SetUp() {
  if (!SandboxActive()) {
    if (SandboxRequired()) {
      FAIL() << "sandbox required but not active: " << SandboxUnavailableReason();
    }
    GTEST_SKIP() << "sandbox not active: " << SandboxUnavailableReason();
  }
  ResetToRoot();
  EXPECT_TRUE(EnsureFolder(kPackagesDir, 0755));
  if (mount("tmpfs", kPackagesDir, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0) {
    FAIL() << ErrnoText(std::string("mount tmpfs on ") + kPackagesDir);
  }
  (void)DrainLog();
}

void SandboxTest::TearDown() {
  if (!SandboxActive()) return;
  ResetToRoot();
  RestoreTestUsers();
  // EINVAL: SetUp did not get as far as mounting it.
  if (umount2(kPackagesDir, MNT_DETACH) != 0 && errno != EINVAL) {
    ADD_FAILURE() << ErrnoText(std::string("umount ") + kPackagesDir);
  }
  (void)DrainLog();
}

void SandboxTest::MakeRecordFolder() {
  for (const char* path : {kPackagesDir, "/var/packages/Orvane", kRecordFolder}) {
    EXPECT_TRUE(EnsureFolder(path, 0755));
  }
}

void SandboxTest::PutFile(const std::string& path, const std::string& text) {
  if (!test::WriteFile(path, text)) {
    ADD_FAILURE() << ErrnoText("write " + path);
    return;
  }
  // Only a regular file gets the mode: the private /dev binds the host's
  // device nodes, and a chmod there would change the host's.
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && chmod(path.c_str(), 0644) != 0) {
    ADD_FAILURE() << ErrnoText("chmod " + path);
  }
}

std::string SandboxTest::FileText(const std::string& path) {
  std::string text;
  if (!test::ReadFile(path, &text)) ADD_FAILURE() << ErrnoText("read " + path);
  return text;
}

void PackagesFolderTest::SetUp() {
  SandboxTest::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_EQ(chdir(kPackagesDir), 0) << ErrnoText(std::string("chdir ") + kPackagesDir);
  ASSERT_EQ(mkdir("dir", 0755), 0) << ErrnoText("mkdir dir");
}

void PackagesFolderTest::TearDown() {
  if (chdir("/") != 0) ADD_FAILURE() << ErrnoText("chdir /");
  SandboxTest::TearDown();
}

}  // namespace test
}  // namespace orvane
