#include "Utils/DSP/PhaseReconstruction.h"

#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/PhaseReconstructionWide.h"
#include "Utils/DSP/SimdTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tessera::audio
{

namespace
{
using simd::float_x4;

using namespace phasewide; // the ways a bin takes its phase

// The lanes of a comparison mask as bits 0..3.
inline int laneBits(float_x4 mask) noexcept
{
#if TESSERA_SIMD_BACKEND_SSE
    return _mm_movemask_ps(mask.v);
#else
    int result = 0;
    for (int i = 0; i < 4; ++i)
    {
        const float lane = mask[i];
        uint32_t bits;
        std::memcpy(&bits, &lane, sizeof bits);
        result |= bits != 0 ? 1 << i : 0;
    }
    return result;
#endif
}

// x - n where x >= n, for x in [0, 2n).
inline float_x4 wrapIndex(float_x4 x, float_x4 n) noexcept
{
    return x - simd::select(x >= n, n, float_x4(0.f));
}

// Phases along time for groups of four consecutive bins, group after group:
// the expected advances k * hop modulo N, stepped by 4 * hop modulo N (exact
// in floats).
class AlongTimeGroups
{
  public:
    AlongTimeGroups(int first, int fftSize, int hopA, int hopS, float omega, float rho) noexcept
        : n(float(fftSize)), w(omega), r(rho), stepA(float((4 * hopA) & (fftSize - 1))),
          stepS(float((4 * hopS) & (fftSize - 1)))
    {
        const int mask = fftSize - 1;
        alignas(16) float startA[4], startS[4];
        for (int j = 0; j < 4; ++j)
        {
            startA[j] = float(((first + j) * hopA) & mask);
            startS[j] = float(((first + j) * hopS) & mask);
        }
        khA = float_x4::load(startA);
        khS = float_x4::load(startS);
    }

    // Bins k .. k + 3 of the current group, from their previous synthesis phases.
    float_x4 operator()(int k, const float* phase, const float* lastPhase, float_x4 synthesis) const noexcept
    {
        const float_x4 delta = float_x4::load(phase + k) - (float_x4::load(lastPhase + k) + w * khA);
        return synthesis + w * khS + r * fastpolar::wrapPhase(delta);
    }

    void next() noexcept
    {
        khA = wrapIndex(khA + stepA, n);
        khS = wrapIndex(khS + stepS, n);
    }

  private:
    float_x4 n, w, r, stepA, stepS, khA, khS;
};

// Keys for the widest-path sweeps: the packed entry plus one with the sign
// bit flipped, so that signed comparisons order them as the queue does and
// kNone (no key) lies below every one.
constexpr int32_t kNone = std::numeric_limits<int32_t>::min();
constexpr int32_t kNoStrongEntry = std::numeric_limits<int32_t>::max();
inline int32_t toKey(uint32_t entry) noexcept
{
    return int32_t((entry + 1u) ^ 0x80000000u);
}
inline uint32_t toEntry(int32_t key) noexcept
{
    return (uint32_t(key) ^ 0x80000000u) - 1u;
}

constexpr int kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// The principal value v - 2 pi floor(v / 2 pi + 1/2), with the floor from an
// integer conversion (phase sums stay far below the int range). Same value as
// fastpolar::wrapPhase, without a library call per bin.
inline float wrapScalar(float v) noexcept
{
    const float t = v * fastpolar::kInvTwoPi + 0.5f;
    int i = int(t);
    i -= float(i) > t ? 1 : 0;
    return v - fastpolar::kTwoPi * float(i);
}
} // namespace

void PhaseReconstruction::prepare(int size)
{
    fftSize = size;
    numBins = size / 2 + 1;
    const size_t B = size_t(numBins);
    lastMagnitude.assign(B, 0.f);
    // One sentinel on each side reads as assigned, so neighbours need no range checks.
    currentMagnitude.assign(B + 2, -1.f);
    currentKeys.assign(B + 65, kNone);
    previousKeys.assign(B, kNone);
    fromBelow.assign(B, kNone);
    fromAbove.assign(B, kNone);
    alongTimeKnownUpTo = 0;
    frequencySteps.assign(B, 0.f);
    upBins.assign(B + 8, 0);
    downBins.assign(B + 8, 0);
    runs.assign(B / 2 + 1, phasewide::BinRun{});
    numRuns = 0;
    heap.reserve(numBins + 1);
    source.assign(B, kWeak);
    omega = float(2.0 * M_PI / double(size));
}

void PhaseReconstruction::reset()
{
    std::fill(lastMagnitude.begin(), lastMagnitude.end(), 0.f);
}

inline float PhaseReconstruction::timeIntegrated(int k, const float* phase, const float* lastPhase,
                                                 const float* synthesisPhase) const noexcept
{
    // The expected advances k * omega * hop, taken modulo 2 pi exactly (k * hop modulo N in integers).
    const int mask = fftSize - 1;
    const float advanceA = omega * float((k * hopA) & mask);
    const float advanceS = omega * float((k * hopS) & mask);
    const float delta = phase[k] - (lastPhase[k] + advanceA);
    return synthesisPhase[k] + advanceS + rho * wrapScalar(delta);
}

inline float PhaseReconstruction::frequencyStep(int k, const float* phase) const noexcept
{
    return rho * wrapScalar(phase[k + 1] - phase[k]);
}

void PhaseReconstruction::process(const float* magnitude, const float* phase, const float* lastPhase,
                                  float* synthesisPhase, int hopA_, int hopS_)
{
    const int B = numBins;
    hopA = hopA_;
    hopS = hopS_;
    rho = float(hopS) / float(hopA);

    // Reference magnitude: the larger of this and the previous frame's maximum.
    // Four running maxima hide the latency of the max instruction.
    float_x4 maxA(0.f), maxB(0.f), maxC(0.f), maxD(0.f);
    int k = 0;
    for (; k + 16 <= B; k += 16)
    {
        maxA = simd::max(maxA, float_x4::load(magnitude + k));
        maxB = simd::max(maxB, float_x4::load(magnitude + k + 4));
        maxC = simd::max(maxC, float_x4::load(magnitude + k + 8));
        maxD = simd::max(maxD, float_x4::load(magnitude + k + 12));
    }
    const float_x4 max4 = simd::max(simd::max(maxA, maxB), simd::max(maxC, maxD));
    float maxMagnitude = std::max(std::max(max4[0], max4[1]), std::max(max4[2], max4[3]));
    for (; k < B; ++k)
        maxMagnitude = std::max(maxMagnitude, magnitude[k]);
    const float referenceMax = std::max(maxMagnitude, lastMaxMagnitude);
    lastMaxMagnitude = maxMagnitude;
    const float threshold = magnitudeTolerance * referenceMax;
    const float scale = referenceMax > 0.f ? 1.f / referenceMax : 0.f;

    // Weak bins go along time at once, eight or four at a time; the others stay pending
    // with their magnitude (assigned ones read -1). The lowest bins count as weak.
    float* current = currentMagnitude.data() + 1;
    int pending = 0;
    {
        alignas(16) static constexpr float laneOffsets[4] = {0.f, 1.f, 2.f, 3.f};
        const float_x4 lanes = float_x4::load(laneOffsets);
        const float_x4 tau(threshold), assigned(-1.f), lowBins{float(numLowBins)};
        const float_x4 allLanes = lanes == lanes;
        k = 0;
#if TESSERA_SIMD_BACKEND_SSE
        // The eight-lane pass takes every bin along time: the bins decided
        // to go that way keep it, the others are overwritten.
        if (fastpolar::wide::available())
            k = integrateWeakBins({{phase, lastPhase, synthesisPhase, nullptr, omega, rho, hopA, hopS, fftSize},
                                   magnitude,
                                   current,
                                   threshold,
                                   numLowBins},
                                  B, pending);
#endif
        alongTimeKnownUpTo = k;
        for (AlongTimeGroups alongTime(k, fftSize, hopA, hopS, omega, rho); k + 4 <= B; k += 4, alongTime.next())
        {
            const float_x4 m = float_x4::load(magnitude + k);
            const float_x4 kf = float_x4(float(k)) + lanes;
            const float_x4 low = kf < lowBins;
            // "Not above" rather than "at most": a NaN magnitude must count as
            // weak, or it would stay pending for ever (it never reads as >= 0).
            const float_x4 weak = simd::select(m > tau, low, allLanes);
            const int weakLanes = laneBits(weak);
            pending += 4 - kBitCount[weakLanes];
            if (weakLanes == 0)
            {
                m.store(current + k); // dense spectra: most groups have no weak bin
                continue;
            }
            const float_x4 synthesis = float_x4::load(synthesisPhase + k);
            simd::select(weak, alongTime(k, phase, lastPhase, synthesis), synthesis).store(synthesisPhase + k);
            simd::select(weak, assigned, m).store(current + k);
        }
        for (; k < B; ++k)
        {
            if (!(magnitude[k] > threshold) || k < numLowBins)
            {
                synthesisPhase[k] = timeIntegrated(k, phase, lastPhase, synthesisPhase);
                current[k] = -1.f;
            }
            else
            {
                current[k] = magnitude[k];
                ++pending;
            }
        }
    }

    if (pending == 0)
    {
        std::fill(source.begin(), source.end(), kWeak);
        numRuns = 0;
    }
    else
    {
        const int rest = decideByWidestPaths(current, threshold, scale);
        applyDecisions(phase, lastPhase, synthesisPhase, false);
        if (rest > 0)
            mergeTheRest(current, phase, lastPhase, synthesisPhase, threshold, scale, rest);
    }
    std::copy_n(magnitude, B, lastMagnitude.data());
}

int PhaseReconstruction::decideByWidestPaths(const float* current, float threshold, float scale) noexcept
{
    const int B = numBins;
    int32_t* C = currentKeys.data() + 1; // C[-1] and C[B] stay kNone: nothing comes from outside
    int32_t* P = previousKeys.data();
    const float* last = lastMagnitude.data();

    // Keys of the pending bins of this frame and of the strong entries of the
    // previous one, and the smallest strong key (the last strong entry).
    int32_t lastStrong = kNoStrongEntry;
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (fastpolar::wide::available())
        k = phasewide::computeKeys({current, last, threshold, scale, C, P}, B, lastStrong);
    {
        // Four bins at a time, with the rounding of phase_heap_entry::pack.
        const __m128 g = _mm_set1_ps(scale), full = _mm_set1_ps(65535.f), zero = _mm_setzero_ps();
        const __m128 tau = _mm_set1_ps(threshold);
        const __m128i one = _mm_set1_epi32(1), sign = _mm_set1_epi32(kNone);
        __m128i smallest = _mm_set1_epi32(lastStrong);
        const auto keys = [&](__m128 m, int base, __m128i present)
        {
            const __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_mul_ps(m, g), full), zero), full));
            const __m128i bins = _mm_add_epi32(_mm_set1_epi32(base), _mm_setr_epi32(0, 1, 2, 3));
            const __m128i key = _mm_add_epi32(_mm_or_si128(_mm_slli_epi32(q, 16), bins), one);
            return _mm_xor_si128(_mm_and_si128(key, present), sign);
        };
        for (; k + 4 <= B; k += 4)
        {
            const __m128 c = _mm_loadu_ps(current + k);
            const __m128 l = _mm_loadu_ps(last + k);
            const __m128 live = _mm_cmpge_ps(c, zero), strongLanes = _mm_cmpgt_ps(l, tau);
            if (_mm_movemask_ps(_mm_or_ps(live, strongLanes)) == 0)
            {
                // Silent in both frames: most of a clean voice's upper spectrum.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(C + k), sign);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(P + k), sign);
                continue;
            }
            const __m128i strong = _mm_castps_si128(strongLanes);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(C + k), keys(c, k, _mm_castps_si128(live)));
            const __m128i p = keys(l, k, strong);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(P + k), p);
            const __m128i candidate = _mm_or_si128(_mm_and_si128(strong, p), _mm_andnot_si128(strong, smallest));
            const __m128i less = _mm_cmplt_epi32(candidate, smallest);
            smallest = _mm_or_si128(_mm_and_si128(less, candidate), _mm_andnot_si128(less, smallest));
        }
        alignas(16) int32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), smallest);
        lastStrong = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
    }
#endif
    for (; k < B; ++k)
    {
        C[k] = current[k] >= 0.f ? toKey(phase_heap_entry::pack(k, current[k] * scale)) : kNone;
        P[k] = last[k] > threshold ? toKey(phase_heap_entry::pack(k, last[k] * scale)) : kNone;
        lastStrong = last[k] > threshold ? std::min(lastStrong, P[k]) : lastStrong;
    }

    // Runs of pending bins: weak bins place no one, so each run is decided on its own.
    numRuns = fastpolar::wide::available() ? phasewide::findRuns(C, B, runs.data()) : -1;
    k = numRuns < 0 ? 0 : B;
    numRuns = std::max(numRuns, 0);
    const auto allAre = [&](int from, bool pendingBins)
    {
        for (int j = from; j < from + 4; ++j)
            if ((C[j] != kNone) != pendingBins)
                return false;
        return true;
    };
    while (k < B)
    {
        while (k + 4 <= B && allAre(k, false))
            k += 4;
        while (k < B && C[k] == kNone)
            ++k;
        if (k == B)
            break;
        const int begin = k;
        while (k + 4 <= B && allAre(k, true))
            k += 4;
        while (k < B && C[k] != kNone)
            ++k;
        runs[size_t(numRuns++)] = {begin, k};
    }

    uint8_t* src = source.data();
    std::memset(src, kWeak, size_t(B));
    int rest = 0;
    for (int r = 0; r < numRuns; ++r)
        rest += decideRun(runs[size_t(r)].begin, runs[size_t(r)].end, lastStrong);
    return rest;
}

int PhaseReconstruction::decideRun(int begin, int end, int32_t lastStrong) noexcept
{
    const int32_t* C = currentKeys.data() + 1;
    const int32_t* P = previousKeys.data();
    int32_t* below = fromBelow.data();
    int32_t* above = fromAbove.data();

    // The queue takes the strong entries and places bins in key order. A bin
    // placed from a neighbour inherits the width of the path that reached the
    // neighbour, narrowed to the neighbour's own key (the level at which the
    // neighbour leaves the queue). The bin goes the way of its widest path:
    // widths from different sides or entries never tie (each is some bin's
    // key, and the bins differ). The widths from each side, in two sweeps.
    // Both at once: each is a chain of dependent steps, and two chains overlap.
    // The eight-lane sweeps decide most bins on the way.
    RunDecisions decisions{source.data(), lastStrong, end, 0};
    if (!(fastpolar::wide::available() && sweepWidestPaths(C, P, below, above, begin, end, decisions)))
    {
        int32_t widthUp = kNone, widthDown = kNone;
        for (int k = begin, j = end - 1; k < end; ++k, --j)
        {
            below[k] = std::min(widthUp, C[k - 1]);
            widthUp = std::max(P[k], below[k]);
            above[j] = std::min(widthDown, C[j + 1]);
            widthDown = std::max(P[j], above[j]);
        }
    }

    if (decisions.decidedFrom == end)
        return decideBins(begin, end, lastStrong);
    return decisions.rest + decideBins(begin, decisions.decidedFrom, lastStrong) + decideBins(end - 1, end, lastStrong);
}

int PhaseReconstruction::decideBins(int from, int to, int32_t lastStrong) noexcept
{
    // Bins whose widest path is narrower than the last strong entry are
    // placed only after it, when the weak entries (in bin order, not key
    // order) compete: the queue does those.
    const int32_t* P = previousKeys.data();
    const int32_t* below = fromBelow.data();
    const int32_t* above = fromAbove.data();
    uint8_t* src = source.data();
    int rest = 0;
    int k = from;
#if TESSERA_SIMD_BACKEND_SSE
    {
        const __m128i strongest = _mm_set1_epi32(lastStrong);
        const __m128i three = _mm_set1_epi32(kFromAbove), undecided = _mm_set1_epi32(kUndecided);
        const auto max = [](__m128i x, __m128i y)
        {
            const __m128i greater = _mm_cmpgt_epi32(x, y);
            return _mm_or_si128(_mm_and_si128(greater, x), _mm_andnot_si128(greater, y));
        };
        const auto load = [](const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
        for (; k + 4 <= to; k += 4)
        {
            const __m128i own = load(P + k), fromBelowNow = load(below + k);
            const __m128i widest = max(max(own, load(above + k)), fromBelowNow);
            const __m128i isOwn = _mm_cmpeq_epi32(widest, own);
            const __m128i decided = _mm_or_si128(_mm_cmpgt_epi32(widest, strongest),
                                                 _mm_and_si128(_mm_cmpeq_epi32(widest, strongest), isOwn));
            // Along time 1, from below 2, from above 3 (the masks read -1).
            const __m128i way =
                _mm_add_epi32(_mm_add_epi32(three, _mm_add_epi32(isOwn, isOwn)), _mm_cmpeq_epi32(widest, fromBelowNow));
            const __m128i code = _mm_or_si128(_mm_and_si128(decided, way), _mm_andnot_si128(decided, undecided));
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(code, code), _mm_setzero_si128());
            const int32_t four = _mm_cvtsi128_si32(bytes);
            std::memcpy(src + k, &four, sizeof four);
            rest += 4 - kBitCount[_mm_movemask_ps(_mm_castsi128_ps(decided))];
        }
    }
#endif
    for (; k < to; ++k)
    {
        const int32_t own = P[k];
        const int32_t widest = std::max(std::max(own, above[k]), below[k]);
        const bool decided = widest > lastStrong || (widest == lastStrong && widest == own);
        const uint8_t way = widest == own ? kAlongTime : (widest == below[k] ? kFromBelow : kFromAbove);
        src[k] = decided ? way : uint8_t(kUndecided);
        rest += decided ? 0 : 1;
    }
    return rest;
}

void PhaseReconstruction::applyDecisions(const float* phase, const float* lastPhase, float* synthesisPhase,
                                         bool weakBinsToo) noexcept
{
    // Each bin from its own previous phase or from a neighbour whose phase is
    // final: those along time first, then within each run of pending bins the
    // bins from below upwards and those from above downwards. Without the weak
    // bins, only the runs hold bins along time.
    if (weakBinsToo)
        integrateAlongTime(0, numBins, kWeak, phase, lastPhase, synthesisPhase);
    for (int r = 0; r < numRuns; ++r)
    {
        const phasewide::BinRun run = runs[size_t(r)];
        if (!weakBinsToo)
            integrateAlongTime(run.begin, run.end, kAlongTime, phase, lastPhase, synthesisPhase);
        applyChains(run.begin, run.end, phase, synthesisPhase);
    }
}

void PhaseReconstruction::integrateAlongTime(int begin, int end, Way alsoWay, const float* phase,
                                             const float* lastPhase, float* synthesisPhase) const noexcept
{
    // Bins [begin, end) that go along time or the other way given, four at a time.
    const uint8_t* src = source.data();
    int k = begin;
#if TESSERA_SIMD_BACKEND_SSE
    if (alsoWay == kAlongTime && begin < alongTimeKnownUpTo)
        k = std::min(end, alongTimeKnownUpTo); // there already
    else if (fastpolar::wide::available())
        k = phasewide::integrateAlongTime({phase, lastPhase, synthesisPhase, src, omega, rho, hopA, hopS, fftSize}, k,
                                          end, alsoWay);
    {
        const __m128i alongTimeWay = _mm_set1_epi32(kAlongTime), other = _mm_set1_epi32(alsoWay);
        const __m128i zero = _mm_setzero_si128();
        for (AlongTimeGroups alongTime(k, fftSize, hopA, hopS, omega, rho); k + 4 <= end; k += 4, alongTime.next())
        {
            int32_t four;
            std::memcpy(&four, src + k, sizeof four);
            const __m128i ways = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), zero);
            const __m128i takes = _mm_or_si128(_mm_cmpeq_epi32(ways, alongTimeWay), _mm_cmpeq_epi32(ways, other));
            if (_mm_movemask_epi8(takes) == 0)
                continue;
            const float_x4 synthesis = float_x4::load(synthesisPhase + k);
            const float_x4 alongTimeNow = alongTime(k, phase, lastPhase, synthesis);
            const __m128 chosen = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(takes), alongTimeNow.v),
                                            _mm_andnot_ps(_mm_castsi128_ps(takes), synthesis.v));
            _mm_storeu_ps(synthesisPhase + k, chosen);
        }
    }
#endif
    for (; k < end; ++k)
        if (src[k] == kAlongTime || src[k] == alsoWay)
            synthesisPhase[k] = timeIntegrated(k, phase, lastPhase, synthesisPhase);
}

void PhaseReconstruction::applyChains(int begin, int end, const float* phase, float* synthesisPhase) noexcept
{
    // A bin from below never has a neighbour from above as its source (that
    // neighbour came from it), and the other way round, so the two chains are
    // independent. The first bin of a run comes from nothing below it, the
    // last from nothing above.
    //
    // The bins of each chain are listed first, and each then reads the bin it
    // comes from in memory: only bins on one chain wait for one another. On
    // noisy spectra chains are a bin or two long, and the processor overlaps
    // them, where a register carried through the run would make one chain of it.
    const uint8_t* src = source.data();
    float* steps = frequencySteps.data();
    ChainBins chains{steps, upBins.data(), downBins.data(), 0, 0};
    int k = begin;
#if TESSERA_SIMD_BACKEND_SSE
    if (fastpolar::wide::available())
        k = prepareChains(src, phase, rho, chains, k, end);
#endif
    const int stepsFrom = k;
    for (const float_x4 r(rho); k + 5 <= end; k += 4)
        (r * fastpolar::wrapPhase(float_x4::load(phase + k + 1) - float_x4::load(phase + k))).store(steps + k);
    for (; k + 1 < end; ++k)
        steps[k] = frequencyStep(k, phase);
    for (k = stepsFrom; k + 1 < end; ++k)
    {
        chains.downBins[chains.numDown] = k;
        chains.numDown += src[k] == kFromAbove ? 1 : 0;
        chains.upBins[chains.numUp] = k + 1;
        chains.numUp += src[k + 1] == kFromBelow ? 1 : 0;
    }

    for (int n = 0; n < chains.numUp; ++n)
    {
        const int i = chains.upBins[n];
        synthesisPhase[i] = synthesisPhase[i - 1] + steps[i - 1];
    }
    for (int n = chains.numDown - 1; n >= 0; --n)
    {
        const int j = chains.downBins[n];
        synthesisPhase[j] = synthesisPhase[j + 1] - steps[j];
    }
}

void PhaseReconstruction::mergeTheRest(float* current, const float* phase, const float* lastPhase,
                                       float* synthesisPhase, float threshold, float scale, int pending) noexcept
{
    // The queue as the last strong entry leaves it: the placed bins next to an
    // undecided one (their keys are below that entry, or they would have been
    // taken and placed their neighbour), each once.
    const int B = numBins;
    uint8_t* src = source.data();
    const int32_t* C = currentKeys.data() + 1;
    const auto placed = [&](int m) { return m >= 0 && m < B && src[m] != kWeak && src[m] != kUndecided; };
    for (int k = 0; k < B; ++k)
        current[k] = src[k] == kUndecided ? current[k] : -1.f;
    heap.clear();
    for (int k = 0; k < B; ++k)
    {
        if (src[k] != kUndecided)
            continue;
        if (placed(k - 1) && !(k >= 2 && src[k - 2] == kUndecided))
            heap.push(toEntry(C[k - 1]));
        if (placed(k + 1))
            heap.push(toEntry(C[k + 1]));
    }

    // Then the weak entries in bin order against the queue, always taking the larger.
    const float* last = lastMagnitude.data();
    int nextWeak = -1;
    uint32_t P = 0;
    const auto advanceList = [&]()
    {
        do
            ++nextWeak;
        while (nextWeak < B && last[nextWeak] > threshold);
        P = nextWeak < B ? phase_heap_entry::pack(nextWeak, last[nextWeak] * scale) : 0u;
    };
    advanceList();
    const auto push = [&](int bin) { heap.push(phase_heap_entry::pack(bin, current[bin] * scale)); };
    // A placed bin whose two neighbours are placed already could reach no one:
    // it stays out of the queue (where it would only be popped without effect).
    const auto reachesAPendingBin = [&](int m) { return (current[m - 1] >= 0.f) | (current[m + 1] >= 0.f); };
    // Every undecided bin has a weak entry, so the list runs out only when
    // nothing is pending; the bound keeps a damaged frame from reading past it.
    while (pending > 0 && nextWeak < B)
    {
        const uint32_t T = heap.top();
        if (P < T)
        {
            const int m = int(T & 0xffffu);
            heap.pop();
            if (current[m + 1] >= 0.f)
            {
                synthesisPhase[m + 1] = synthesisPhase[m] + frequencyStep(m, phase);
                if (reachesAPendingBin(m + 1)) // reads bins m and m + 2 only
                    push(m + 1);
                current[m + 1] = -1.f;
                src[m + 1] = kFromBelow;
                --pending;
            }
            if (current[m - 1] >= 0.f)
            {
                synthesisPhase[m - 1] = synthesisPhase[m] - frequencyStep(m - 1, phase);
                if (reachesAPendingBin(m - 1))
                    push(m - 1);
                current[m - 1] = -1.f;
                src[m - 1] = kFromAbove;
                --pending;
            }
        }
        else
        {
            const int m = int(P & 0xffffu);
            advanceList();
            if (current[m] >= 0.f)
            {
                if (m >= alongTimeKnownUpTo) // else it is there already
                    synthesisPhase[m] = timeIntegrated(m, phase, lastPhase, synthesisPhase);
                if (reachesAPendingBin(m))
                    push(m);
                current[m] = -1.f;
                src[m] = kAlongTime;
                --pending;
            }
        }
    }
}

void PhaseReconstruction::replay(const float* phase, const float* lastPhase, float* synthesisPhase)
{
    applyDecisions(phase, lastPhase, synthesisPhase, true);
}

} // namespace tessera::audio
