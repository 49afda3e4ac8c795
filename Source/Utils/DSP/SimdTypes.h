#pragma once

// Four-wide float arithmetic for element-wise loops over aligned arrays.
//
// perform_parallel_simd_aligned runs one generic operation over groups of four
// values as `float_x4` and over the remaining n mod 4 values as plain `float`,
// so the operation is written once, e.g.
//
//   perform_parallel_simd_aligned(mag, phase, n, [](auto& m, auto& p) { p = simd::abs(p) * m; });
//
// Call the helpers qualified (simd::abs, simd::min, ...): unqualified, their
// float forms clash with the C library's.
//
// Every helper below has a float overload that gives bit-identical results to
// the vector form on the same machine (same rounding, same sign of zero, same
// estimate instructions), so a value does not depend on where in the array it sits.
//
// Back ends: SSE2 on x86, the compiler's vector extensions elsewhere (NEON on
// ARM), and a plain scalar array as the portable reference. Define
// TESSERA_SIMD_FORCE_VECTOR_EXT or TESSERA_SIMD_FORCE_SCALAR to pick one; each
// lives in its own inline namespace so translation units with different choices
// can share a program.

#include "CoreUtils/Utils/Assert.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(TESSERA_SIMD_FORCE_SCALAR)
#define TESSERA_SIMD_BACKEND_SCALAR 1
#elif defined(TESSERA_SIMD_FORCE_VECTOR_EXT) && defined(__GNUC__)
#define TESSERA_SIMD_BACKEND_VECTOR_EXT 1
#elif defined(__SSE2__) || defined(_M_X64)
#define TESSERA_SIMD_BACKEND_SSE 1
#include <emmintrin.h>
#elif defined(__GNUC__)
#define TESSERA_SIMD_BACKEND_VECTOR_EXT 1
#else
#define TESSERA_SIMD_BACKEND_SCALAR 1
#endif

namespace tessera::audio::simd
{

inline bool is_aligned(const void* pointer, size_t bytes) noexcept
{
    return reinterpret_cast<uintptr_t>(pointer) % bytes == 0;
}

// ---- Scalar helpers: the reference every vector back end matches. ----

inline float abs(float a) noexcept
{
    return std::fabs(a);
}
// Same operand order as SSE's minps/maxps: the second value wins ties and NaNs.
inline float min(float a, float b) noexcept
{
    return a < b ? a : b;
}
inline float max(float a, float b) noexcept
{
    return a > b ? a : b;
}
inline float sqrt(float a) noexcept
{
    return std::sqrt(a);
}
// Magnitude of a, sign of b.
inline float copysign(float a, float b) noexcept
{
    return std::copysign(a, b);
}
inline float select(bool mask, float a, float b) noexcept
{
    return mask ? a : b;
}
// Round to nearest, ties to even (the default rounding mode).
inline float rint(float a) noexcept
{
    return std::nearbyint(a);
}
inline float floor(float a) noexcept
{
    return std::floor(a);
}

// ---- float_x4 ----

#if TESSERA_SIMD_BACKEND_SSE
inline namespace sse
{
// The hardware estimates (about 12 bits); the scalar instruction uses the same
// table. They differ between back ends, hence live in the back end's namespace.
inline float rsqrt_estimate(float a) noexcept
{
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(a)));
}
inline float reciprocal_estimate(float a) noexcept
{
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(a)));
}

struct float_x4
{
    __m128 v;

    float_x4() noexcept : v(_mm_setzero_ps()) {}
    float_x4(float value) noexcept : v(_mm_set1_ps(value)) {}
    explicit float_x4(__m128 value) noexcept : v(value) {}

    static float_x4 load(const float* p) noexcept { return float_x4(_mm_loadu_ps(p)); }
    void store(float* p) const noexcept { _mm_storeu_ps(p, v); }
    float operator[](int i) const noexcept
    {
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, v);
        return lanes[i];
    }

    friend float_x4 operator+(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_add_ps(a.v, b.v)); }
    friend float_x4 operator-(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_sub_ps(a.v, b.v)); }
    friend float_x4 operator*(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_mul_ps(a.v, b.v)); }
    friend float_x4 operator/(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_div_ps(a.v, b.v)); }
    friend float_x4 operator-(float_x4 a) noexcept { return float_x4(_mm_xor_ps(a.v, _mm_set1_ps(-0.f))); }

    // Comparisons give lane masks (all bits set or clear) for select().
    friend float_x4 operator<(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_cmplt_ps(a.v, b.v)); }
    friend float_x4 operator<=(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_cmple_ps(a.v, b.v)); }
    friend float_x4 operator>(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_cmpgt_ps(a.v, b.v)); }
    friend float_x4 operator>=(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_cmpge_ps(a.v, b.v)); }
    friend float_x4 operator==(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_cmpeq_ps(a.v, b.v)); }
    friend float_x4 operator!=(float_x4 a, float_x4 b) noexcept { return float_x4(_mm_cmpneq_ps(a.v, b.v)); }
};

inline float_x4 abs(float_x4 a) noexcept
{
    return float_x4(_mm_andnot_ps(_mm_set1_ps(-0.f), a.v));
}
inline float_x4 min(float_x4 a, float_x4 b) noexcept
{
    return float_x4(_mm_min_ps(a.v, b.v));
}
inline float_x4 max(float_x4 a, float_x4 b) noexcept
{
    return float_x4(_mm_max_ps(a.v, b.v));
}
inline float_x4 sqrt(float_x4 a) noexcept
{
    return float_x4(_mm_sqrt_ps(a.v));
}
inline float_x4 rsqrt_estimate(float_x4 a) noexcept
{
    return float_x4(_mm_rsqrt_ps(a.v));
}
inline float_x4 reciprocal_estimate(float_x4 a) noexcept
{
    return float_x4(_mm_rcp_ps(a.v));
}
inline float_x4 copysign(float_x4 a, float_x4 b) noexcept
{
    const __m128 sign = _mm_set1_ps(-0.f);
    return float_x4(_mm_or_ps(_mm_andnot_ps(sign, a.v), _mm_and_ps(sign, b.v)));
}
inline float_x4 select(float_x4 mask, float_x4 a, float_x4 b) noexcept
{
    return float_x4(_mm_or_ps(_mm_and_ps(mask.v, a.v), _mm_andnot_ps(mask.v, b.v)));
}
// Values of 2^23 and above are integers already; the integer conversion only
// covers the smaller ones. The sign is restored so that -0.4 gives -0 as in C.
inline float_x4 rint(float_x4 a) noexcept
{
    const __m128 rounded = _mm_cvtepi32_ps(_mm_cvtps_epi32(a.v));
    const float_x4 small = abs(a) < float_x4(8388608.f);
    return select(small, copysign(float_x4(rounded), a), a);
}
inline float_x4 floor(float_x4 a) noexcept
{
    const float_x4 truncated(_mm_cvtepi32_ps(_mm_cvttps_epi32(a.v)));
    const float_x4 floored = truncated - select(truncated > a, float_x4(1.f), float_x4(0.f));
    return select(abs(a) < float_x4(8388608.f), copysign(floored, a), a);
}
} // namespace sse

#elif TESSERA_SIMD_BACKEND_VECTOR_EXT
inline namespace vector_ext
{
// Without a shared estimate instruction both paths compute the exact value.
inline float rsqrt_estimate(float a) noexcept
{
    return 1.f / std::sqrt(a);
}
inline float reciprocal_estimate(float a) noexcept
{
    return 1.f / a;
}

typedef float native_f4 __attribute__((vector_size(16)));
typedef int32_t native_i4 __attribute__((vector_size(16)));

struct float_x4
{
    native_f4 v;

    float_x4() noexcept : v(native_f4{0.f, 0.f, 0.f, 0.f}) {}
    float_x4(float value) noexcept : v(native_f4{value, value, value, value}) {}
    explicit float_x4(native_f4 value) noexcept : v(value) {}

    static float_x4 load(const float* p) noexcept
    {
        native_f4 r;
        std::memcpy(&r, p, sizeof(r));
        return float_x4(r);
    }
    void store(float* p) const noexcept { std::memcpy(p, &v, sizeof(v)); }
    float operator[](int i) const noexcept { return v[i]; }

    static float_x4 fromMask(native_i4 m) noexcept
    {
        native_f4 r;
        std::memcpy(&r, &m, sizeof(r));
        return float_x4(r);
    }
    native_i4 bits() const noexcept
    {
        native_i4 r;
        std::memcpy(&r, &v, sizeof(r));
        return r;
    }

    friend float_x4 operator+(float_x4 a, float_x4 b) noexcept { return float_x4(a.v + b.v); }
    friend float_x4 operator-(float_x4 a, float_x4 b) noexcept { return float_x4(a.v - b.v); }
    friend float_x4 operator*(float_x4 a, float_x4 b) noexcept { return float_x4(a.v * b.v); }
    friend float_x4 operator/(float_x4 a, float_x4 b) noexcept { return float_x4(a.v / b.v); }
    friend float_x4 operator-(float_x4 a) noexcept { return float_x4(-a.v); }

    friend float_x4 operator<(float_x4 a, float_x4 b) noexcept { return fromMask(a.v < b.v); }
    friend float_x4 operator<=(float_x4 a, float_x4 b) noexcept { return fromMask(a.v <= b.v); }
    friend float_x4 operator>(float_x4 a, float_x4 b) noexcept { return fromMask(a.v > b.v); }
    friend float_x4 operator>=(float_x4 a, float_x4 b) noexcept { return fromMask(a.v >= b.v); }
    friend float_x4 operator==(float_x4 a, float_x4 b) noexcept { return fromMask(a.v == b.v); }
    friend float_x4 operator!=(float_x4 a, float_x4 b) noexcept { return fromMask(a.v != b.v); }
};

inline float_x4 select(float_x4 mask, float_x4 a, float_x4 b) noexcept
{
    const native_i4 m = mask.bits();
    return float_x4::fromMask((m & a.bits()) | (~m & b.bits()));
}
inline float_x4 abs(float_x4 a) noexcept
{
    return float_x4::fromMask(a.bits() & 0x7fffffff);
}
inline float_x4 min(float_x4 a, float_x4 b) noexcept
{
    return select(a < b, a, b);
}
inline float_x4 max(float_x4 a, float_x4 b) noexcept
{
    return select(a > b, a, b);
}
inline float_x4 copysign(float_x4 a, float_x4 b) noexcept
{
    const native_i4 sign = native_i4{} + static_cast<int32_t>(0x80000000u);
    return float_x4::fromMask((a.bits() & ~sign) | (b.bits() & sign));
}

// Operations without a portable vector form run lane by lane through the scalar reference.
#define TESSERA_SIMD_PER_LANE(name)                                                                                    \
    inline float_x4 name(float_x4 a) noexcept                                                                          \
    {                                                                                                                  \
        return float_x4(native_f4{simd::name(a.v[0]), simd::name(a.v[1]), simd::name(a.v[2]), simd::name(a.v[3])});    \
    }
TESSERA_SIMD_PER_LANE(sqrt)
TESSERA_SIMD_PER_LANE(rsqrt_estimate)
TESSERA_SIMD_PER_LANE(reciprocal_estimate)
TESSERA_SIMD_PER_LANE(rint)
TESSERA_SIMD_PER_LANE(floor)
#undef TESSERA_SIMD_PER_LANE
} // namespace vector_ext

#else
inline namespace scalar
{
// Without a shared estimate instruction both paths compute the exact value.
inline float rsqrt_estimate(float a) noexcept
{
    return 1.f / std::sqrt(a);
}
inline float reciprocal_estimate(float a) noexcept
{
    return 1.f / a;
}

// The portable reference: four floats, every operation through the scalar helpers.
struct float_x4
{
    float v[4];

    float_x4() noexcept : v{0.f, 0.f, 0.f, 0.f} {}
    float_x4(float value) noexcept : v{value, value, value, value} {}

    static float_x4 load(const float* p) noexcept
    {
        float_x4 r;
        std::memcpy(r.v, p, sizeof(r.v));
        return r;
    }
    void store(float* p) const noexcept { std::memcpy(p, v, sizeof(v)); }
    float operator[](int i) const noexcept { return v[i]; }

    template <typename Op> static float_x4 map(float_x4 a, float_x4 b, Op op) noexcept
    {
        float_x4 r;
        for (int i = 0; i < 4; ++i)
            r.v[i] = op(a.v[i], b.v[i]);
        return r;
    }
    // A mask lane is NaN-patterned all-ones or zero, as on the vector back ends.
    static float maskLane(bool m) noexcept
    {
        const uint32_t bits = m ? 0xffffffffu : 0u;
        float r;
        std::memcpy(&r, &bits, sizeof(r));
        return r;
    }

    friend float_x4 operator+(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return x + y; });
    }
    friend float_x4 operator-(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return x - y; });
    }
    friend float_x4 operator*(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return x * y; });
    }
    friend float_x4 operator/(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return x / y; });
    }
    friend float_x4 operator-(float_x4 a) noexcept
    {
        return map(a, a, [](float x, float) { return -x; });
    }
    friend float_x4 operator<(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return maskLane(x < y); });
    }
    friend float_x4 operator<=(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return maskLane(x <= y); });
    }
    friend float_x4 operator>(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return maskLane(x > y); });
    }
    friend float_x4 operator>=(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return maskLane(x >= y); });
    }
    friend float_x4 operator==(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return maskLane(x == y); });
    }
    friend float_x4 operator!=(float_x4 a, float_x4 b) noexcept
    {
        return map(a, b, [](float x, float y) { return maskLane(x != y); });
    }
};

inline float_x4 select(float_x4 mask, float_x4 a, float_x4 b) noexcept
{
    float_x4 r;
    for (int i = 0; i < 4; ++i)
    {
        uint32_t m;
        std::memcpy(&m, &mask.v[i], sizeof(m));
        r.v[i] = m != 0 ? a.v[i] : b.v[i];
    }
    return r;
}

#define TESSERA_SIMD_PER_LANE(name)                                                                                    \
    inline float_x4 name(float_x4 a) noexcept                                                                          \
    {                                                                                                                  \
        return float_x4::map(a, a, [](float x, float) { return simd::name(x); });                                      \
    }
#define TESSERA_SIMD_PER_LANE2(name)                                                                                   \
    inline float_x4 name(float_x4 a, float_x4 b) noexcept                                                              \
    {                                                                                                                  \
        return float_x4::map(a, b, [](float x, float y) { return simd::name(x, y); });                                 \
    }
TESSERA_SIMD_PER_LANE(abs)
TESSERA_SIMD_PER_LANE(sqrt)
TESSERA_SIMD_PER_LANE(rsqrt_estimate)
TESSERA_SIMD_PER_LANE(reciprocal_estimate)
TESSERA_SIMD_PER_LANE(rint)
TESSERA_SIMD_PER_LANE(floor)
TESSERA_SIMD_PER_LANE2(min)
TESSERA_SIMD_PER_LANE2(max)
TESSERA_SIMD_PER_LANE2(copysign)
#undef TESSERA_SIMD_PER_LANE
#undef TESSERA_SIMD_PER_LANE2
} // namespace scalar
#endif

// The element-wise drivers live next to the float_x4 they use.
#if TESSERA_SIMD_BACKEND_SSE
inline namespace sse
#elif TESSERA_SIMD_BACKEND_VECTOR_EXT
inline namespace vector_ext
#else
inline namespace scalar
#endif
{
// Runs fnc(a4, b4) over consecutive groups of four values of a and b, then
// fnc(a1, b1) over the remaining n mod 4 values; both arrays are written back.
// The arrays must be 16-byte aligned; a misaligned array is reported and then
// processed all the same (the loads do not depend on alignment).
template <typename Fnc> void perform_parallel_simd_aligned(float* a, float* b, int n, Fnc&& fnc)
{
    constexpr int N = 4;
    constexpr int byte_size = static_cast<int>(sizeof(float));
    TESSERA_ASSERT_MSG(is_aligned(a, N * byte_size) && is_aligned(b, N * byte_size), "simd requires aligned buffers.");

    int i = 0;
    for (; i + N <= n; i += N)
    {
        float_x4 va = float_x4::load(a + i);
        float_x4 vb = float_x4::load(b + i);
        fnc(va, vb);
        va.store(a + i);
        vb.store(b + i);
    }
    for (; i < n; ++i)
        fnc(a[i], b[i]);
}

// One-array form: fnc(a4) over groups of four, then fnc(a1) over the rest.
template <typename Fnc> void perform_parallel_simd_aligned(float* a, int n, Fnc&& fnc)
{
    constexpr int N = 4;
    constexpr int byte_size = static_cast<int>(sizeof(float));
    TESSERA_ASSERT_MSG(is_aligned(a, N * byte_size), "simd requires aligned buffer.");

    int i = 0;
    for (; i + N <= n; i += N)
    {
        float_x4 va = float_x4::load(a + i);
        fnc(va);
        va.store(a + i);
    }
    for (; i < n; ++i)
        fnc(a[i]);
}
}

} // namespace tessera::audio::simd

namespace tessera::audio
{
// The helpers are also reachable as tessera::audio::perform_parallel_simd_aligned.
using simd::is_aligned;
using simd::perform_parallel_simd_aligned;
} // namespace tessera::audio
