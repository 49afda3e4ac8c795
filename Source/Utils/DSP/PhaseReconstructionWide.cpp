// The eight-lane steps of the phase reconstruction. This file alone of the
// reconstruction is compiled with AVX2 enabled; it defines only functions of
// its own (no shared inline or template code), so nothing compiled here can
// stand in for code of other files.

#include "Utils/DSP/PhaseReconstructionWide.h"

#if defined(__AVX2__)

#include "Utils/DSP/FastPolar.h" // its constants only: no code of it is compiled here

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

// The principal value v - 2 pi floor(v / 2 pi + 1/2), as fastpolar::wrapPhase
// computes it (the rounding instruction floors exactly as its four-lane form).
inline __m256 wrapPhase(__m256 v) noexcept
{
    const __m256 turns =
        _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(v, _mm256_set1_ps(fastpolar::kInvTwoPi)), _mm256_set1_ps(0.5f)));
    return _mm256_sub_ps(v, _mm256_mul_ps(_mm256_set1_ps(fastpolar::kTwoPi), turns));
}

// The source codes of bins at .. at + 7, one per lane.
inline __m256i ways(const uint8_t* source, int at) noexcept
{
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + at)));
}

// For each set of lanes (bits 0 .. 7), the indices of those lanes in order,
// then zeros.
struct FrontLanes
{
    uint8_t lanes[256][8] = {};

    constexpr FrontLanes()
    {
        for (int set = 0; set < 256; ++set)
            for (int lane = 0, n = 0; lane < 8; ++lane)
                if (set & (1 << lane))
                    lanes[set][n++] = uint8_t(lane);
    }
};
constexpr FrontLanes kFrontLanes;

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
                      int end, RunDecisions& decisions) noexcept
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
    int j = end - 9, rest = 0;
    {
        __m256i width = noneLanes();
        const __m256i strongest = _mm256_set1_epi32(decisions.lastStrong);
        const __m256i fromAboveWay = _mm256_set1_epi32(kFromAbove), undecided = _mm256_set1_epi32(kUndecided);
        for (; j >= begin; j -= 8)
        {
            Clamps steps{load(previous + j + 1), load(current + j + 1)};
            composeDown<1>(steps);
            composeDown<2>(steps);
            composeDown<4>(steps);
            const __m256i widths = steps.apply(width);
            store(above + j, widths);
            width = _mm256_broadcastd_epi32(_mm256_castsi256_si128(widths));

            // Both widths of these bins are known now: their ways, as the four-lane form decides them.
            const __m256i own = load(previous + j), fromBelowNow = load(below + j);
            const __m256i widest = _mm256_max_epi32(_mm256_max_epi32(own, widths), fromBelowNow);
            const __m256i isOwn = _mm256_cmpeq_epi32(widest, own);
            const __m256i decided = _mm256_or_si256(_mm256_cmpgt_epi32(widest, strongest),
                                                    _mm256_and_si256(_mm256_cmpeq_epi32(widest, strongest), isOwn));
            const __m256i way = _mm256_add_epi32(_mm256_add_epi32(fromAboveWay, _mm256_add_epi32(isOwn, isOwn)),
                                                 _mm256_cmpeq_epi32(widest, fromBelowNow));
            const __m256i code = _mm256_blendv_epi8(undecided, way, decided);
            const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(code, code), code); // lanes 0 and 4 hold them
            _mm_storel_epi64(
                reinterpret_cast<__m128i*>(decisions.source + j),
                _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 0, 0, 0, 0, 0, 0))));
            rest += 8 - __builtin_popcount(unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(decided))));
            decisions.decidedFrom = j;
        }
    }
    decisions.rest += rest;
    for (j += 7; j >= begin; --j)
        above[j] = clampStep(current[j + 1], previous[j + 1], above[j + 1]);
    _mm256_zeroupper();
    return true;
}

int computeKeys(const KeyFrame& f, int numBins, int32_t& lastStrong) noexcept
{
    // As the four-lane form: the rounding of phase_heap_entry::pack, lane for lane.
    const __m256 g = _mm256_set1_ps(f.scale), full = _mm256_set1_ps(65535.f), zero = _mm256_setzero_ps();
    const __m256 tau = _mm256_set1_ps(f.threshold);
    const __m256i one = _mm256_set1_epi32(1), sign = noneLanes(), eight = _mm256_set1_epi32(8);
    __m256i smallest = _mm256_set1_epi32(kAll);
    __m256i bins = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto keys = [&](__m256 m, __m256 present)
    {
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_mul_ps(m, g), full), zero), full);
        const __m256i key =
            _mm256_add_epi32(_mm256_or_si256(_mm256_slli_epi32(_mm256_cvttps_epi32(clamped), 16), bins), one);
        return _mm256_xor_si256(_mm256_and_si256(key, _mm256_castps_si256(present)), sign);
    };
    int k = 0;
    for (; k + 8 <= numBins; k += 8, bins = _mm256_add_epi32(bins, eight))
    {
        const __m256 c = _mm256_loadu_ps(f.current + k), l = _mm256_loadu_ps(f.last + k);
        const __m256 live = _mm256_cmp_ps(c, zero, _CMP_GE_OS), strong = _mm256_cmp_ps(l, tau, _CMP_GT_OS);
        if (_mm256_movemask_ps(_mm256_or_ps(live, strong)) == 0)
        {
            store(f.currentKeys + k, sign);
            store(f.previousKeys + k, sign);
            continue;
        }
        store(f.currentKeys + k, keys(c, live));
        const __m256i p = keys(l, strong);
        store(f.previousKeys + k, p);
        smallest = _mm256_min_epi32(smallest, _mm256_blendv_epi8(smallest, p, _mm256_castps_si256(strong)));
    }
    __m128i half = _mm_min_epi32(_mm256_castsi256_si128(smallest), _mm256_extracti128_si256(smallest, 1));
    half = _mm_min_epi32(half, _mm_shuffle_epi32(half, 0x4e));
    half = _mm_min_epi32(half, _mm_shuffle_epi32(half, 0xb1));
    const int32_t least = _mm_cvtsi128_si32(half);
    lastStrong = least < lastStrong ? least : lastStrong;
    _mm256_zeroupper();
    return k;
}

int findRuns(const int32_t* keys, int numBins, BinRun* runs) noexcept
{
    // 64 bins to a word, one bit each where the bin has a key; runs start
    // where a bit is set above a clear one and end where a bit is clear above
    // a set one. Every run ends by bin numBins, which has no key.
    int numBegins = 0, numEnds = 0;
    uint64_t below = 0; // the bit of the bin under the word
    for (int base = 0; base <= numBins; base += 64)
    {
        uint64_t bits = 0;
        for (int g = 0; g < 8; ++g)
        {
            const __m256i none = _mm256_cmpeq_epi32(load(keys + base + 8 * g), noneLanes());
            bits |= uint64_t(~_mm256_movemask_ps(_mm256_castsi256_ps(none)) & 0xff) << (8 * g);
        }
        const uint64_t shifted = (bits << 1) | below;
        below = bits >> 63;
        for (uint64_t begins = bits & ~shifted; begins != 0; begins &= begins - 1)
            runs[numBegins++].begin = base + __builtin_ctzll(begins);
        for (uint64_t ends = ~bits & shifted; ends != 0; ends &= ends - 1)
            runs[numEnds++].end = base + __builtin_ctzll(ends);
    }
    _mm256_zeroupper();
    return numBegins;
}

namespace
{
// Phases along time for groups of eight consecutive bins, group after group:
// k * hop modulo N, advanced by 8 * hop modulo N per group (exact in floats).
class AlongTimeLanes
{
  public:
    AlongTimeLanes(const AlongTimeFrame& frame, int first) noexcept
        : f(frame), n(_mm256_set1_ps(float(frame.fftSize))), w(_mm256_set1_ps(frame.omega)),
          r(_mm256_set1_ps(frame.rho)), stepA(_mm256_set1_ps(float((8 * frame.hopA) & (frame.fftSize - 1)))),
          stepS(_mm256_set1_ps(float((8 * frame.hopS) & (frame.fftSize - 1))))
    {
        const int mask = f.fftSize - 1;
        alignas(32) float startA[8], startS[8];
        for (int j = 0; j < 8; ++j)
        {
            startA[j] = float(((first + j) * f.hopA) & mask);
            startS[j] = float(((first + j) * f.hopS) & mask);
        }
        khA = _mm256_load_ps(startA);
        khS = _mm256_load_ps(startS);
    }

    // Bins k .. k + 7 of the current group, from their previous synthesis phases.
    __m256 operator()(int k, __m256 synthesis) const noexcept
    {
        const __m256 delta = _mm256_sub_ps(_mm256_loadu_ps(f.phase + k),
                                           _mm256_add_ps(_mm256_loadu_ps(f.lastPhase + k), _mm256_mul_ps(w, khA)));
        return _mm256_add_ps(_mm256_add_ps(synthesis, _mm256_mul_ps(w, khS)), _mm256_mul_ps(r, wrapPhase(delta)));
    }

    void next() noexcept
    {
        khA = wrapIndex(_mm256_add_ps(khA, stepA));
        khS = wrapIndex(_mm256_add_ps(khS, stepS));
    }

  private:
    __m256 wrapIndex(__m256 x) const noexcept
    {
        return _mm256_sub_ps(x, _mm256_and_ps(_mm256_cmp_ps(x, n, _CMP_GE_OS), n));
    }

    const AlongTimeFrame& f;
    __m256 n, w, r, stepA, stepS, khA, khS;
};
} // namespace

int integrateWeakBins(const WeakBinsFrame& f, int numBins, int& pending) noexcept
{
    const __m256 lanes = _mm256_setr_ps(0.f, 1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f);
    const __m256 tau = _mm256_set1_ps(f.threshold), assigned = _mm256_set1_ps(-1.f);
    const __m256 lowBins = _mm256_set1_ps(float(f.numLowBins));
    int k = 0;
    for (AlongTimeLanes alongTime(f.frame, 0); k + 8 <= numBins; k += 8, alongTime.next())
    {
        const __m256 m = _mm256_loadu_ps(f.magnitude + k);
        const __m256 low = _mm256_cmp_ps(_mm256_add_ps(_mm256_set1_ps(float(k)), lanes), lowBins, _CMP_LT_OS);
        // "Not above" rather than "at most": a NaN magnitude counts as weak.
        const __m256 weak = _mm256_or_ps(low, _mm256_cmp_ps(m, tau, _CMP_NGT_US));
        float* synthesis = f.frame.synthesisPhase + k;
        _mm256_storeu_ps(synthesis, alongTime(k, _mm256_loadu_ps(synthesis)));
        pending += 8 - __builtin_popcount(unsigned(_mm256_movemask_ps(weak)));
        _mm256_storeu_ps(f.current + k, _mm256_blendv_ps(m, assigned, weak));
    }
    _mm256_zeroupper();
    return k;
}

int integrateAlongTime(const AlongTimeFrame& f, int begin, int end, Way alsoWay) noexcept
{
    const __m256i first = _mm256_set1_epi32(kAlongTime), second = _mm256_set1_epi32(alsoWay);
    int k = begin;
    for (AlongTimeLanes alongTime(f, begin); k + 8 <= end; k += 8, alongTime.next())
    {
        const __m256i codes = ways(f.source, k);
        const __m256 takes =
            _mm256_castsi256_ps(_mm256_or_si256(_mm256_cmpeq_epi32(codes, first), _mm256_cmpeq_epi32(codes, second)));
        if (_mm256_movemask_ps(takes) == 0)
            continue;
        const __m256 synthesis = _mm256_loadu_ps(f.synthesisPhase + k);
        _mm256_storeu_ps(f.synthesisPhase + k, _mm256_blendv_ps(synthesis, alongTime(k, synthesis), takes));
    }
    _mm256_zeroupper();
    return k;
}

int prepareChains(const uint8_t* source, const float* phase, float rho, ChainBins& chains, int begin, int end) noexcept
{
    const __m256 r = _mm256_set1_ps(rho);
    const __m256i below = _mm256_set1_epi32(kFromBelow), above = _mm256_set1_epi32(kFromAbove);
    const __m256i eight = _mm256_set1_epi32(8), one = _mm256_set1_epi32(1);
    __m256i bins = _mm256_add_epi32(_mm256_set1_epi32(begin), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    // The chosen lanes of a group, moved to its front.
    const auto append = [](int32_t* list, int& count, __m256i values, __m256i chosen)
    {
        const int lanes = _mm256_movemask_ps(_mm256_castsi256_ps(chosen));
        const __m256i order =
            _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFrontLanes.lanes[lanes])));
        store(list + count, _mm256_permutevar8x32_epi32(values, order));
        count += __builtin_popcount(unsigned(lanes));
    };
    int k = begin;
    for (; k + 9 <= end; k += 8, bins = _mm256_add_epi32(bins, eight))
    {
        const __m256 step =
            _mm256_mul_ps(r, wrapPhase(_mm256_sub_ps(_mm256_loadu_ps(phase + k + 1), _mm256_loadu_ps(phase + k))));
        _mm256_storeu_ps(chains.steps + k, step);
        append(chains.downBins, chains.numDown, bins, _mm256_cmpeq_epi32(ways(source, k), above));
        append(chains.upBins, chains.numUp, _mm256_add_epi32(bins, one),
               _mm256_cmpeq_epi32(ways(source, k + 1), below));
    }
    _mm256_zeroupper();
    return k;
}

} // namespace tessera::audio::phasewide

#else

namespace tessera::audio::phasewide
{
bool sweepWidestPaths(const int32_t*, const int32_t*, int32_t*, int32_t*, int, int, RunDecisions&) noexcept
{
    return false;
}
int computeKeys(const KeyFrame&, int, int32_t&) noexcept
{
    return 0;
}
int findRuns(const int32_t*, int, BinRun*) noexcept
{
    return -1;
}
int integrateWeakBins(const WeakBinsFrame&, int, int&) noexcept
{
    return 0;
}
int integrateAlongTime(const AlongTimeFrame&, int begin, int, Way) noexcept
{
    return begin;
}
int prepareChains(const uint8_t*, const float*, float, ChainBins&, int begin, int) noexcept
{
    return begin;
}
} // namespace tessera::audio::phasewide

#endif
