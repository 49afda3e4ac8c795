#include "AudioThreadProbe.h"

#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <semaphore.h>

// The blocking lock and wait functions are replaced for the whole test program
// (plug-in bundles it loads included, as for malloc): each first tries without
// waiting and counts, per thread, the calls that had to wait, and among them
// those made from a shared library rather than from the test program itself
// (where a host's own code lives). The real functions are found on first use.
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
void countWait(const void* caller)
{
    ++waitsOnThisThread;
    if (objectBaseOf(caller) != testProgramBase)
        ++libraryWaitsOnThisThread;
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
using SemFn = int (*)(sem_t*);

MutexFn realMutexLock = nullptr;
MutexFn realMutexTryLock = nullptr;
RwFn realRdLock = nullptr, realTryRdLock = nullptr, realWrLock = nullptr, realTryWrLock = nullptr;
CondWaitFn realCondWait = nullptr;
CondTimedWaitFn realCondTimedWait = nullptr;
SemFn realSemWait = nullptr, realSemTryWait = nullptr;
} // namespace

extern "C"
{
    int pthread_mutex_lock(pthread_mutex_t* mutex)
    {
        if (next(realMutexTryLock, "pthread_mutex_trylock")(mutex) == 0)
            return 0;
        countWait(__builtin_return_address(0));
        return next(realMutexLock, "pthread_mutex_lock")(mutex);
    }

    int pthread_rwlock_rdlock(pthread_rwlock_t* lock)
    {
        if (next(realTryRdLock, "pthread_rwlock_tryrdlock")(lock) == 0)
            return 0;
        countWait(__builtin_return_address(0));
        return next(realRdLock, "pthread_rwlock_rdlock")(lock);
    }

    int pthread_rwlock_wrlock(pthread_rwlock_t* lock)
    {
        if (next(realTryWrLock, "pthread_rwlock_trywrlock")(lock) == 0)
            return 0;
        countWait(__builtin_return_address(0));
        return next(realWrLock, "pthread_rwlock_wrlock")(lock);
    }

    // Waiting on a condition always waits.
    int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex)
    {
        countWait(__builtin_return_address(0));
        return next(realCondWait, "pthread_cond_wait")(condition, mutex);
    }

    int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until)
    {
        countWait(__builtin_return_address(0));
        return next(realCondTimedWait, "pthread_cond_timedwait")(condition, mutex, until);
    }

    int sem_wait(sem_t* semaphore)
    {
        if (next(realSemTryWait, "sem_trywait")(semaphore) == 0)
            return 0;
        countWait(__builtin_return_address(0));
        return next(realSemWait, "sem_wait")(semaphore);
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
    next(realRdLock, "pthread_rwlock_rdlock");
    next(realTryRdLock, "pthread_rwlock_tryrdlock");
    next(realWrLock, "pthread_rwlock_wrlock");
    next(realTryWrLock, "pthread_rwlock_trywrlock");
    next(realCondWait, "pthread_cond_wait");
    next(realCondTimedWait, "pthread_cond_timedwait");
    next(realSemWait, "sem_wait");
    next(realSemTryWait, "sem_trywait");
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
