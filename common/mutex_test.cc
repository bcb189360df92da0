#include "orvane/common/mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

// The tests lock and unlock on purpose in ways the thread-safety analysis
// cannot follow: a try-lock's result reaches its branch through EXPECT_* or a
// variable.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wthread-safety-analysis"
#endif

namespace orvane {
namespace {

bool TryLockFromAnotherThread(Mutex& mutex) {
  bool locked = false;
  std::thread([&] {
    locked = mutex.TryLock();
    if (locked) mutex.Unlock();
  }).join();
  return locked;
}

TEST(Mutex, LockTryLockUnlock) {
  Mutex mutex;
  EXPECT_TRUE(mutex.Lock());
  EXPECT_FALSE(TryLockFromAnotherThread(mutex));  // answers at once, holds nothing
  EXPECT_TRUE(mutex.Unlock());
  EXPECT_TRUE(TryLockFromAnotherThread(mutex));
  EXPECT_TRUE(mutex.TryLock());
  EXPECT_FALSE(TryLockFromAnotherThread(mutex));
  EXPECT_TRUE(mutex.Unlock());
}

TEST(LockMutex, ReleasedWhenAnExceptionLeavesTheScope) {
  Mutex mutex;
  try {
    LockMutex guard(mutex);
    EXPECT_FALSE(TryLockFromAnotherThread(mutex));
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
    EXPECT_TRUE(TryLockFromAnotherThread(mutex));
  }
}

TEST(LockMutex, GuardsNeverOverlap) {
  Mutex mutex;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  long counter = 0;  // NOLINT(google-runtime-int): plain data the guard protects
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        LockMutex guard(mutex);
        if (inside.fetch_add(1) != 0) overlapped = true;
        ++counter;
        inside.fetch_sub(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(counter, 8000);
}

}  // namespace
}  // namespace orvane
