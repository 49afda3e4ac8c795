#pragma once

// Four-bin forms of realfft's passes for processors with AVX2, chosen at run
// time. Each handles the bin pairs (k, M - k) from k = 1 on, four at a time,
// as far as whole groups go, and returns the first k it left (1 when it did
// nothing); the two-bin form goes on from there.

#include <atomic>

namespace tessera::audio::realfft::wide
{

// Switched off only by tests that compare the two forms; any thread may read it.
inline std::atomic<bool> enabled{true};

inline bool available() noexcept
{
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    return enabled.load(std::memory_order_relaxed) && __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

int splitPairs(const float* z, float* bins, const float* sinPairs, const float* cosSigned, int M) noexcept;
int mergePairs(const float* bins, float* y, const float* sinPairs, const float* cosSigned, int M) noexcept;

} // namespace tessera::audio::realfft::wide
