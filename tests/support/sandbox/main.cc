// The main() of every test binary that uses the sandbox.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/sandbox/sandbox.h"

int main(int argc, char** argv) {
  // First, while the process has a single thread.
  orvane::test::EnterSandbox();
  testing::InitGoogleTest(&argc, argv);
  // A death test child must stay in this process's sandbox and see the
  // test's state: fork it, do not re-execute the binary.
  GTEST_FLAG_SET(death_test_style, "fast");
  if (orvane::test::SandboxActive()) {
    std::fprintf(stderr, "sandbox: active%s\n",
                 orvane::test::SandboxMadeByLauncher() ? " (made by the launcher)" : "");
  } else {
    std::fprintf(stderr, "sandbox: not active (%s); tests that need it will %s\n",
                 orvane::test::SandboxUnavailableReason().c_str(),
                 orvane::test::SandboxRequired() ? "fail (ORVANE_REQUIRE_SANDBOX=1)" : "skip");
  }
  return RUN_ALL_TESTS();
}
