// Uses of orvane::Mutex for check.sh: compiled as is, everything is correct;
// with -DMISUSE_<name>, the one misuse of that name is added, which the
// thread-safety analysis must reject.
#include "orvane/common/mutex.h"

namespace {

orvane::Mutex mutex;
int count ORVANE_GUARDED_BY(mutex) = 0;

void IncrementLocked() ORVANE_REQUIRES(mutex) { ++count; }

void Correct() {
  {
    orvane::LockMutex lock(mutex);
    IncrementLocked();
  }
  if (mutex.TryLock()) {
    ++count;
    mutex.Unlock();
  }
  mutex.Lock();
  ++count;
  mutex.Unlock();
}

int Misuse() {
#if defined(MISUSE_unguarded_write)
  ++count;
#elif defined(MISUSE_unguarded_read)
  return count;
#elif defined(MISUSE_requires_unheld)
  IncrementLocked();
#elif defined(MISUSE_left_locked)
  mutex.Lock();
#elif defined(MISUSE_unlock_unheld)
  mutex.Unlock();
#elif defined(MISUSE_try_lock_unchecked)
  mutex.TryLock();
  ++count;
#elif defined(MISUSE_write_after_guard)
  { orvane::LockMutex lock(mutex); }
  ++count;
#endif
  return 0;
}

}  // namespace

int main() {
  Correct();
  return Misuse();
}
