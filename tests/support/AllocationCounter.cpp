#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

// The C allocation functions are replaced for the whole test program so that
// every heap allocation is seen: operator new, std containers and C libraries
// such as FFTW all end up here. glibc's own entry points do the work.
extern "C"
{
    void* __libc_malloc(size_t size);
    void* __libc_calloc(size_t count, size_t size);
    void* __libc_realloc(void* p, size_t size);
    void* __libc_memalign(size_t alignment, size_t size);
    void __libc_free(void* p);
}

namespace
{
thread_local size_t allocationsOnThisThread = 0;
thread_local size_t freesOnThisThread = 0;
} // namespace

extern "C"
{
    void* malloc(size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_malloc(size);
    }

    void free(void* p)
    {
        if (p != nullptr)
            ++freesOnThisThread;
        __libc_free(p);
    }

    void* calloc(size_t count, size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_calloc(count, size);
    }

    void* realloc(void* p, size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_realloc(p, size);
    }

    void* memalign(size_t alignment, size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_memalign(alignment, size);
    }

    void* aligned_alloc(size_t alignment, size_t size)
    {
        ++allocationsOnThisThread;
        return __libc_memalign(alignment, size);
    }

    int posix_memalign(void** result, size_t alignment, size_t size)
    {
        ++allocationsOnThisThread;
        if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign(alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}

namespace testsupport
{
AllocationCounter::AllocationCounter() : start(allocationsOnThisThread) {}
AllocationCounter::~AllocationCounter() = default;
size_t AllocationCounter::count() const
{
    return allocationsOnThisThread - start;
}

size_t allocationsOnThisThreadSoFar()
{
    return allocationsOnThisThread;
}

size_t freesOnThisThreadSoFar()
{
    return freesOnThisThread;
}
} // namespace testsupport
