/*
 * Forks the process, runs a function in the child and carries its text back to the parent over a
 * pipe. RunInChild sets verdict_fd in the child, so ReportFromChild and ExitChild can write to the
 * pipe from anywhere below the body. The parent reads to end of file, then collects the status,
 * which VerdictOf folds into one string.
 */
#include "support/child.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane {
namespace test {
namespace {

// The write end of the verdict pipe, in a child of RunInChild; -1 elsewhere.
int verdict_fd = -1;

// A short write is continued: of 10 bytes with 4 taken, the next call sends the last 6. Any error
// but EINTR drops the rest.
void WriteRaw(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        static_cast<ssize_t>(syscall(SYS_write, fd, text.data() + done, text.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

bool ChildResult::Exited(int code) const {
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool ChildResult::KilledBy(int signal) const {
  return pid > 0 && WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::string ChildResult::Ending() const {
  if (pid <= 0) return "no child";
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

ChildResult RunInChild(const std::function<std::string()>& body) {
  ChildResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.verdict = std::string("pipe: ") + std::strerror(errno);
    return result;
  }
  const pid_t child = fork();
  if (child < 0) {
    result.verdict = std::string("fork: ") + std::strerror(errno);
    (void)close(out[0]);
    (void)close(out[1]);
    return result;
  }
  if (child == 0) {
    (void)close(out[0]);
    verdict_fd = out[1];
    ExitChild(body());
  }
  (void)close(out[1]);
  // The parent has closed its own write end by now; while that stayed open, read would never give
  // end of file. Draining comes before waitpid, or a child whose text overfills the pipe would
  // block while the parent waited for it.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof(buffer));
    if (n > 0) {
      result.verdict.append(buffer, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  (void)close(out[0]);
  int status = 0;
  while (waitpid(child, &status, 0) != child) {
    if (errno != EINTR) {
      // pid stays -1 on this path, so Exited is false and VerdictOf reports "no child" with this
      // text.
      result.verdict += std::string("; waitpid: ") + std::strerror(errno);
      return result;
    }
  }
  result.pid = child;
  result.status = status;
  return result;
}

bool ReportFromChild(const std::string& text) {
  if (verdict_fd < 0) return false;
  WriteRaw(verdict_fd, text);
  return true;
}

// Defined in a build with --coverage only: a child that ends in _exit skips
// the exit handlers that would write its counts, so they are written here.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): libgcov's name
extern "C" void __gcov_dump(void) __attribute__((weak));

void ExitChild(const std::string& verdict) {
  (void)ReportFromChild(verdict);
  if (__gcov_dump != nullptr) __gcov_dump();
  _exit(0);
}

std::string VerdictOf(const ChildResult& result) {
  // A child that reported "a" and then aborted gives "child ended with signal 6: a".
  if (result.Exited(0)) return result.verdict;
  return "child ended with " + result.Ending() + ": " + result.verdict;
}

}  // namespace test
}  // namespace orvane
