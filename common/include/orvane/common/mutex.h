// A non-recursive POSIX mutex and the scope guard that holds it.
//
// Mutex reports each operation as a truth value and never throws. LockMutex
// locks on construction and unlocks on destruction, also when an exception
// leaves the scope; it ignores both results. A thread must not lock a Mutex it
// already holds, unlock one it does not hold, or destroy one that is held.
// Neither class allocates memory.
//
//   orvane::Mutex mutex;
//   int count ORVANE_GUARDED_BY(mutex) = 0;
//
//   void Increment() {
//     orvane::LockMutex lock(mutex);  // held until the end of the scope
//     ++count;
//   }
//
// Both classes carry clang's thread-safety annotations, so a clang build with
// -Wthread-safety reports data marked ORVANE_GUARDED_BY touched without its
// mutex, and a mutex left held or released twice. The analysis takes Lock()
// as always succeeding. With other compilers the macros expand to nothing.
#ifndef ORVANE_COMMON_MUTEX_H_
#define ORVANE_COMMON_MUTEX_H_

#include <pthread.h>

#include "orvane/common/export.h"

#if defined(__clang__) && defined(__has_attribute)
#if __has_attribute(capability)
#define ORVANE_THREAD_ANNOTATION(x) __attribute__((x))
#endif
#endif
#ifndef ORVANE_THREAD_ANNOTATION
#define ORVANE_THREAD_ANNOTATION(x)
#endif

// A class whose objects are locks.
#define ORVANE_CAPABILITY(name) ORVANE_THREAD_ANNOTATION(capability(name))
// A class that holds a lock for its own lifetime.
#define ORVANE_SCOPED_CAPABILITY ORVANE_THREAD_ANNOTATION(scoped_lockable)
// A member or variable read and written only with the named mutex held.
#define ORVANE_GUARDED_BY(mutex) ORVANE_THREAD_ANNOTATION(guarded_by(mutex))
// A function the caller must call with the named mutexes held.
#define ORVANE_REQUIRES(...) ORVANE_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A function that returns with the named mutexes held (this object's when
// none is named).
#define ORVANE_ACQUIRE(...) ORVANE_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
// A function that returns `result` exactly when it acquired the mutexes.
#define ORVANE_TRY_ACQUIRE(...) ORVANE_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
// A function that releases the named mutexes (this object's when none is
// named), which the caller held.
#define ORVANE_RELEASE(...) ORVANE_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
// A function the caller must call without the named mutexes held.
#define ORVANE_EXCLUDES(...) ORVANE_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A function the analysis does not check: its locking is beyond what the
// annotations can state.
#define ORVANE_NO_THREAD_SAFETY_ANALYSIS ORVANE_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace orvane {

class ORVANE_EXPORT ORVANE_CAPABILITY("mutex") Mutex {
 public:
  Mutex();  // default attributes: not recursive
  ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Waits until the mutex is held; true on success.
  bool Lock() ORVANE_ACQUIRE();
  // Never waits; true when the caller now holds the mutex, false when it is
  // held elsewhere or on any error.
  bool TryLock() ORVANE_TRY_ACQUIRE(true);
  // True on success.
  bool Unlock() ORVANE_RELEASE();

 private:
  pthread_mutex_t mutex_;
};

// Holds `mutex` for exactly its own lifetime. The mutex must outlive it.
class ORVANE_EXPORT ORVANE_SCOPED_CAPABILITY LockMutex {
 public:
  explicit LockMutex(Mutex& mutex) ORVANE_ACQUIRE(mutex);
  ~LockMutex() ORVANE_RELEASE();
  LockMutex(const LockMutex&) = delete;
  LockMutex& operator=(const LockMutex&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace orvane

#endif  // ORVANE_COMMON_MUTEX_H_
