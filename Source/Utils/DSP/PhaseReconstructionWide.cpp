// The eight-lane steps of the phase reconstruction. This file alone of the
// reconstruction is compiled with AVX2 enabled; it defines only functions of
// its own (no shared inline or template code), so nothing compiled here can
// stand in for code of other files.

#include "Utils/DSP/PhaseReconstructionWide.h"

#if defined(__AVX2__)

#include <immintrin.h>

namespace tessera::audio::phasewide
{

namespace
{
constexpr int32_t kNone = INT32_MIN;
constexpr int32_t kAll = INT32_MAX;

inline int32_t clampStep(int32_t key, int32_t entry, int32_t width) noexcept
{
    const int32_t widened = entry > width ? entry : width;
    return key < widened ? key : widened;
}

// Each step x -> min(b, max(a, x)) of a sweep is a clamp, and clamps compose
// into clamps: the later step (a2, b2) after the earlier one (a1, b1) is
// (max(a2, a1), min(b2, max(a2, b1))). So the steps of eight bins compose in
// three rounds of neighbours one, two and four lanes away (the identity
// (none, all) filling in past the group), and the width entering the group
// then passes all eight at once. Integers: the result is exact whatever the order.
struct Clamps
{
    __m256i a, b;

    void compose(Clamps earlier) noexcept
    {
        b = _mm256_min_epi32(b, _mm256_max_epi32(a, earlier.b));
        a = _mm256_max_epi32(a, earlier.a);
    }
    __m256i apply(__m256i width) const noexcept { return _mm256_min_epi32(b, _mm256_max_epi32(a, width)); }
};

// Lanes moved up (to higher indices) or down by s, with `fill` coming in.
// Within each half of the register one instruction moves them; the move by
// four copies the inner lane of the half across instead (lanes 0 .. 3 hold
// the whole lower half's composition by then).
template <int s> inline __m256i shiftUp(__m256i v, __m256i fill) noexcept
{
    if constexpr (s == 4)
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 0, 0, 0, 3, 3, 3, 3)), fill,
                                  0x0f);
    else
        return _mm256_alignr_epi8(v, fill, 16 - 4 * s);
}
template <int s> inline __m256i shiftDown(__m256i v, __m256i fill) noexcept
{
    if constexpr (s == 4)
        return _mm256_blend_epi32(_mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(4, 4, 4, 4, 7, 7, 7, 7)), fill,
                                  0xf0);
    else
        return _mm256_alignr_epi8(fill, v, 4 * s);
}

inline __m256i noneLanes() noexcept
{
    return _mm256_set1_epi32(kNone);
}

template <int s> inline void composeUp(Clamps& c) noexcept
{
    c.compose({shiftUp<s>(c.a, noneLanes()), shiftUp<s>(c.b, _mm256_set1_epi32(kAll))});
}
template <int s> inline void composeDown(Clamps& c) noexcept
{
    c.compose({shiftDown<s>(c.a, noneLanes()), shiftDown<s>(c.b, _mm256_set1_epi32(kAll))});
}

inline __m256i load(const int32_t* p) noexcept
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
inline void store(int32_t* p, __m256i v) noexcept
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}
} // namespace

bool sweepWidestPaths(const int32_t* current, const int32_t* previous, int32_t* below, int32_t* above, int begin,
                      int end) noexcept
{
    // Upwards: the steps of bins k .. k + 7 give below[k + 1 .. k + 8].
    below[begin] = kNone;
    int k = begin;
    {
        __m256i width = noneLanes();
        const __m256i lastLane = _mm256_set1_epi32(7);
        for (; k + 8 <= end - 1; k += 8)
        {
            Clamps steps{load(previous + k), load(current + k)};
            composeUp<1>(steps);
            composeUp<2>(steps);
            composeUp<4>(steps);
            const __m256i widths = steps.apply(width);
            store(below + k + 1, widths);
            width = _mm256_permutevar8x32_epi32(widths, lastLane);
        }
    }
    for (; k + 1 < end; ++k)
        below[k + 1] = clampStep(current[k], previous[k], below[k]);

    // Downwards: the steps of bins j + 1 .. j + 8 give above[j .. j + 7].
    above[end - 1] = kNone;
    int j = end - 9;
    {
        __m256i width = noneLanes();
        for (; j >= begin; j -= 8)
        {
            Clamps steps{load(previous + j + 1), load(current + j + 1)};
            composeDown<1>(steps);
            composeDown<2>(steps);
            composeDown<4>(steps);
            const __m256i widths = steps.apply(width);
            store(above + j, widths);
            width = _mm256_broadcastd_epi32(_mm256_castsi256_si128(widths));
        }
    }
    for (j += 7; j >= begin; --j)
        above[j] = clampStep(current[j + 1], previous[j + 1], above[j + 1]);
    _mm256_zeroupper();
    return true;
}

} // namespace tessera::audio::phasewide

#else

namespace tessera::audio::phasewide
{
bool sweepWidestPaths(const int32_t*, const int32_t*, int32_t*, int32_t*, int, int) noexcept
{
    return false;
}
} // namespace tessera::audio::phasewide

#endif
