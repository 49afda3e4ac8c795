#include "AudioThreadProbe.h"
#include "LockWaitStacks.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

// The blocking lock and wait functions are replaced for the whole test program
// (plug-in bundles it loads included, as for malloc): each first tries without
// waiting and counts, per thread, the calls that had to wait, and among them
// those made from a shared library rather than from the test program itself
// (where a host's own code lives). The real functions are found on first use.
// Waits from a library on a probed thread are also recorded with their stacks
// (see LockWaitStacks.h), for which the release functions are replaced too.
namespace
{
thread_local size_t waitsOnThisThread = 0;
thread_local size_t libraryWaitsOnThisThread = 0;

const void* objectBaseOf(const void* address)
{
    Dl_info info{};
    return dladdr(address, &info) != 0 ? info.dli_fbase : nullptr;
}

// Where the test program is loaded; found at start-up.
const void* testProgramBase = nullptr;

// Called only once a call had to wait: finding the caller's object takes a
// moment, which must not be spent on every uncontended lock.
void countWait(const void* caller, const char* kind, const void* lock, long owner)
{
    ++waitsOnThisThread;
    if (objectBaseOf(caller) == testProgramBase)
        return;
    ++libraryWaitsOnThisThread;
    testsupport::lockwaits::recordWait(kind, lock, owner);
}

// The thread a lock names as its holder, read without its lock: a hint.
long ownerOf(const pthread_mutex_t* mutex)
{
    return __atomic_load_n(&mutex->__data.__owner, __ATOMIC_RELAXED);
}

long ownerOf(const pthread_rwlock_t* lock)
{
    return long(__atomic_load_n(&lock->__data.__cur_writer, __ATOMIC_RELAXED));
}

template <typename F> F next(F& cached, const char* name)
{
    if (cached == nullptr)
        cached = reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
    return cached;
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondFn = int (*)(pthread_cond_t*);
using SemFn = int (*)(sem_t*);

MutexFn realMutexLock = nullptr, realMutexTryLock = nullptr, realMutexUnlock = nullptr;
RwFn realRdLock = nullptr, realTryRdLock = nullptr, realWrLock = nullptr, realTryWrLock = nullptr;
RwFn realRwUnlock = nullptr;
CondWaitFn realCondWait = nullptr;
CondTimedWaitFn realCondTimedWait = nullptr;
CondFn realCondSignal = nullptr, realCondBroadcast = nullptr;
SemFn realSemWait = nullptr, realSemTryWait = nullptr, realSemPost = nullptr;

using testsupport::lockwaits::aboutToRelease;
using testsupport::lockwaits::waitOver;

// Runs a blocking call that is known to wait, then ends the wait's watch.
template <typename Call> int waited(const void* lock, Call&& call)
{
    const int result = call();
    waitOver(lock);
    return result;
}
} // namespace

extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        if (next(realMutexTryLock, "pthread_mutex_trylock")(mutex) == 0)
            return 0;
        countWait(__builtin_return_address(0), "mutex", mutex, ownerOf(mutex));
        return waited(mutex, [&] { return next(realMutexLock, "pthread_mutex_lock")(mutex); });
    }

    int pthread_mutex_unlock(pthread_mutex_t* mutex)
    {
        aboutToRelease(mutex);
        return next(realMutexUnlock, "pthread_mutex_unlock")(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        if (next(realTryRdLock, "pthread_rwlock_tryrdlock")(lock) == 0)
            return 0;
        countWait(__builtin_return_address(0), "read lock", lock, ownerOf(lock));
        return waited(lock, [&] { return next(realRdLock, "pthread_rwlock_rdlock")(lock); });
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        if (next(realTryWrLock, "pthread_rwlock_trywrlock")(lock) == 0)
            return 0;
        countWait(__builtin_return_address(0), "write lock", lock, ownerOf(lock));
        return waited(lock, [&] { return next(realWrLock, "pthread_rwlock_wrlock")(lock); });
    }

    int pthread_rwlock_unlock(pthread_rwlock_t* lock)
    {
        aboutToRelease(lock);
        return next(realRwUnlock, "pthread_rwlock_unlock")(lock);
    }

    // Waiting on a condition always waits; its "holder" is the thread that signals it.
    int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        countWait(__builtin_return_address(0), "condition", condition, 0);
        return waited(condition, [&] { return next(realCondWait, "pthread_cond_wait")(condition, mutex); });
    }

    int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
    {
        countWait(__builtin_return_address(0), "condition", condition, 0);
        return waited(condition,
                      [&] { return next(realCondTimedWait, "pthread_cond_timedwait")(condition, mutex, until); });
    }

    int pthread_cond_signal(pthread_cond_t* condition)
    {
        aboutToRelease(condition);
        return next(realCondSignal, "pthread_cond_signal")(condition);
    }

    int pthread_cond_broadcast(pthread_cond_t* condition)
    {
        aboutToRelease(condition);
        return next(realCondBroadcast, "pthread_cond_broadcast")(condition);
    }

    int sem_wait(sem_t* semaphore)
    {
        if (next(realSemTryWait, "sem_trywait")(semaphore) == 0)
            return 0;
        countWait(__builtin_return_address(0), "semaphore", semaphore, 0);
        return waited(semaphore, [&] { return next(realSemWait, "sem_wait")(semaphore); });
    }

    int sem_post(sem_t* semaphore)
    {
        aboutToRelease(semaphore);
        return next(realSemPost, "sem_post")(semaphore);
    }
}

namespace
{
// Looked up once at start-up: the first dlsym may allocate (under
// AddressSanitizer it does), which must not land inside a probed region.
const bool realFunctionsResolved = []
{
    next(realMutexLock, "pthread_mutex_lock");
    next(realMutexTryLock, "pthread_mutex_trylock");
    next(realMutexUnlock, "pthread_mutex_unlock");
    next(realRdLock, "pthread_rwlock_rdlock");
    next(realTryRdLock, "pthread_rwlock_tryrdlock");
    next(realWrLock, "pthread_rwlock_wrlock");
    next(realTryWrLock, "pthread_rwlock_trywrlock");
    next(realRwUnlock, "pthread_rwlock_unlock");
    next(realCondWait, "pthread_cond_wait");
    next(realCondTimedWait, "pthread_cond_timedwait");
    next(realCondSignal, "pthread_cond_signal");
    next(realCondBroadcast, "pthread_cond_broadcast");
    next(realSemWait, "sem_wait");
    next(realSemTryWait, "sem_trywait");
    next(realSemPost, "sem_post");
    testsupport::lockwaits::warmUp();
    testProgramBase = objectBaseOf(reinterpret_cast<const void*>(&countWait));
    return true;
}();
} // namespace

namespace testsupport
{
size_t lockWaitsOnThisThreadSoFar()
{
    return waitsOnThisThread;
}

size_t libraryLockWaitsOnThisThreadSoFar()
{
    return libraryWaitsOnThisThread;
}
} // namespace testsupport
