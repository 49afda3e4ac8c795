#pragma once

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace tessera::utils
{

// Sets flush-to-zero and denormals-are-zero for the current thread while it
// lives and restores the previous floating-point mode when it goes.
class ScopedFlushDenormals
{
  public:
    ScopedFlushDenormals() noexcept
    {
#if defined(__SSE__) || defined(__x86_64__)
        previous = _mm_getcsr();
        _mm_setcsr(previous | 0x8040u); // FTZ (bit 15) | DAZ (bit 6)
#elif defined(__aarch64__)
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(previous));
        const unsigned long long flushed = previous | (1ull << 24);
        __asm__ __volatile__("msr fpcr, %0" : : "r"(flushed));
#endif
    }

    ~ScopedFlushDenormals()
    {
#if defined(__SSE__) || defined(__x86_64__)
        _mm_setcsr(previous);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(previous));
#endif
    }

    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

  private:
#if defined(__aarch64__)
    unsigned long long previous = 0;
#else
    unsigned int previous = 0;
#endif
};

} // namespace tessera::utils
