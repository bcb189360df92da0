// A non-recursive POSIX mutex and the scope guard that holds it.
//
// Mutex reports each operation as a truth value and never throws. LockMutex
// locks on construction and unlocks on destruction, also when an exception
// leaves the scope; it ignores both results. A thread must not lock a Mutex it
// already holds, unlock one it does not hold, or destroy one that is held.
// Neither class allocates memory.
#ifndef ORVANE_COMMON_MUTEX_H_
#define ORVANE_COMMON_MUTEX_H_

#include <pthread.h>

#include "orvane/common/export.h"

namespace orvane {

class ORVANE_EXPORT Mutex {
 public:
  Mutex();  // default attributes: not recursive
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits until the mutex is held; true on success.
  bool Lock();
  // Never waits; true when the caller now holds the mutex, false when it is
  // held elsewhere or on any error.
  bool TryLock();
  // True on success.
  bool Unlock();

 private:
  pthread_mutex_t mutex_;
};

// Holds `mutex` for exactly its own lifetime. The mutex must outlive it.
class ORVANE_EXPORT LockMutex {
 public:
  explicit LockMutex(Mutex& mutex);
  ~LockMutex();
  LockMutex(const LockMutex&) = delete;
  LockMutex& operator=(const LockMutex&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace orvane

#endif  // ORVANE_COMMON_MUTEX_H_
