// A POSIX mutex held by one scope.
#pragma once

#include <pthread.h>

namespace platform::posix {

// POSIX's mutex rather than <mutex>, whose header some C++ libraries cannot compile without GNU
// extensions.
class MutexLock {
 public:
  explicit MutexLock(pthread_mutex_t& mutex) : mutex_(mutex) { ::pthread_mutex_lock(&mutex_); }
  ~MutexLock() { ::pthread_mutex_unlock(&mutex_); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  pthread_mutex_t& mutex_;
};

}  // namespace platform::posix
