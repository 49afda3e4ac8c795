#include "AllocationCounter.h"

#include <cerrno>
#include <cstddef>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTOR_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define VANTOR_ASAN 1
#endif

namespace
{
thread_local size_t allocationsOnThisThread = 0;
thread_local size_t freesOnThisThread = 0;
} // namespace

#if VANTOR_ASAN
// AddressSanitizer owns malloc and aborts a program that replaces it, but it
// calls a hook for every allocation it hands out, operator new included.
#include <sanitizer/allocator_interface.h>

namespace
{
void countAllocation(const volatile void*, size_t)
{
    ++allocationsOnThisThread;
}

void countFree(const volatile void* p)
{
    if (p != nullptr)
        ++freesOnThisThread;
}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, countFree) != 0;
} // namespace
#else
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

#endif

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
