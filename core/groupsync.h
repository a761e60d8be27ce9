// GroupMutex and GroupCondition: a mutex and a condition variable for many threads that
// wait on and wake each other many times a second (the network output's group commit,
// where every reader thread takes part). On Windows they are the system's slim
// reader/writer lock and condition variable, which wait on the kernel directly. The C
// runtime's condition variable is built from semaphores and critical sections; the
// automation link, woken by it from every reader thread at once, once hung inside its
// signal. GroupMutex is not recursive and works with std::unique_lock (lock and unlock).
#pragma once

#include <mutex>

#ifdef _WIN32
#include <windows.h>

class GroupMutex {
 public:
  GroupMutex() = default;
  GroupMutex(const GroupMutex&) = delete;
  GroupMutex& operator=(const GroupMutex&) = delete;
  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }

 private:
  friend class GroupCondition;
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class GroupCondition {
 public:
  GroupCondition() = default;
  GroupCondition(const GroupCondition&) = delete;
  GroupCondition& operator=(const GroupCondition&) = delete;
  // lock holds its mutex, and holds it again when this returns (also spuriously).
  void wait(std::unique_lock<GroupMutex>& lock) {
    SleepConditionVariableSRW(&condition_, &lock.mutex()->lock_, INFINITE, 0);
  }
  void notify_all() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
#else
#include <condition_variable>

using GroupMutex = std::mutex;

class GroupCondition {
 public:
  void wait(std::unique_lock<GroupMutex>& lock) { condition_.wait(lock); }
  void notify_all() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};
#endif
