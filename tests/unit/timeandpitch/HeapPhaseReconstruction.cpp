#include "HeapPhaseReconstruction.h"

#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/SimdTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace tessera::audio::model
{

namespace
{
using simd::float_x4;

// Frequency-step record for replay: bin in the low 16 bits, direction above.
constexpr uint32_t kFromBelow = 1u << 16; // bin k from bin k - 1
constexpr uint32_t kFromAbove = 2u << 16; // bin k from bin k + 1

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

void HeapPhaseReconstruction::prepare(int size)
{
    fftSize = size;
    numBins = size / 2 + 1;
    const size_t B = size_t(numBins);
    lastMagnitude.assign(B, 0.f);
    // One sentinel on each side reads as assigned, so neighbours need no range checks.
    currentMagnitude.assign(B + 2, -1.f);
    previousBins.assign(B, 0u);
    heap.reserve(numBins + 1);
    alongTime.assign(B, 0);
    frequencyOrder.assign(B, 0u);
    numFrequencySteps = 0;
    omega = float(2.0 * M_PI / double(size));
}

void HeapPhaseReconstruction::reset()
{
    std::fill(lastMagnitude.begin(), lastMagnitude.end(), 0.f);
}

inline float HeapPhaseReconstruction::timeIntegrated(int k, const float* phase, const float* lastPhase,
                                                     const float* synthesisPhase) const noexcept
{
    // The expected advances k * omega * hop, taken modulo 2 pi exactly (k * hop modulo N in integers).
    const int mask = fftSize - 1;
    const float advanceA = omega * float((k * hopA) & mask);
    const float advanceS = omega * float((k * hopS) & mask);
    const float delta = phase[k] - (lastPhase[k] + advanceA);
    return synthesisPhase[k] + advanceS + rho * wrapScalar(delta);
}

inline float HeapPhaseReconstruction::frequencyStep(int k, const float* phase) const noexcept
{
    return rho * wrapScalar(phase[k + 1] - phase[k]);
}

void HeapPhaseReconstruction::process(const float* magnitude, const float* phase, const float* lastPhase,
                                      float* synthesisPhase, int hopA_, int hopS_, bool recordForReplay)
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

    // Weak bins go along time at once, four at a time; the others stay pending
    // with their magnitude (assigned ones read -1). The lowest bins count as weak.
    float* current = currentMagnitude.data() + 1;
    int pending = 0;
    {
        alignas(16) static constexpr float laneOffsets[4] = {0.f, 1.f, 2.f, 3.f};
        const float_x4 lanes = float_x4::load(laneOffsets);
        const float_x4 n{float(fftSize)};
        const float_x4 w(omega), r(rho), tau(threshold), assigned(-1.f), lowBins{float(numLowBins)};
        const float_x4 allLanes = lanes == lanes;
        // k * hop modulo N for the four lanes, advanced by 4 * hop modulo N per group: exact in floats.
        const int mask = fftSize - 1;
        alignas(16) float startA[4], startS[4];
        for (int j = 0; j < 4; ++j)
        {
            startA[j] = float((j * hopA) & mask);
            startS[j] = float((j * hopS) & mask);
        }
        float_x4 khA = float_x4::load(startA), khS = float_x4::load(startS);
        const float_x4 stepA(float((4 * hopA) & mask)), stepS(float((4 * hopS) & mask));
        for (k = 0; k + 4 <= B; k += 4, khA = wrapIndex(khA + stepA, n), khS = wrapIndex(khS + stepS, n))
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
            const float_x4 advanceA = w * khA;
            const float_x4 advanceS = w * khS;
            const float_x4 delta = float_x4::load(phase + k) - (float_x4::load(lastPhase + k) + advanceA);
            const float_x4 synthesis = float_x4::load(synthesisPhase + k);
            const float_x4 alongTimeNow = synthesis + advanceS + r * fastpolar::wrapPhase(delta);
            simd::select(weak, alongTimeNow, synthesis).store(synthesisPhase + k);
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

    // Previous frame's bins: those above the threshold by descending quantised
    // magnitude; the rest follow in bin order, read straight from the previous
    // magnitudes by the merge below.
    uint32_t* previous = previousBins.data();
    const float* last = lastMagnitude.data();
    int numAbove = 0;
    k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    {
        // Entries four at a time, with the rounding of phase_heap_entry::pack.
        const __m128 g = _mm_set1_ps(scale), full = _mm_set1_ps(65535.f), zero = _mm_setzero_ps();
        const __m128 tau = _mm_set1_ps(threshold);
        alignas(16) uint32_t entries[4];
        for (; k + 4 <= B; k += 4)
        {
            const __m128 l = _mm_loadu_ps(last + k);
            int above = _mm_movemask_ps(_mm_cmpgt_ps(l, tau));
            if (above == 0)
                continue;
            const __m128 scaled = _mm_mul_ps(_mm_mul_ps(l, g), full);
            const __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, zero), full));
            const __m128i bins = _mm_add_epi32(_mm_set1_epi32(k), _mm_setr_epi32(0, 1, 2, 3));
            _mm_store_si128(reinterpret_cast<__m128i*>(entries), _mm_or_si128(_mm_slli_epi32(q, 16), bins));
            for (; above != 0; above &= above - 1)
                previous[numAbove++] = entries[__builtin_ctz(unsigned(above))];
        }
    }
#endif
    for (; k < B; ++k)
        if (last[k] > threshold)
            previous[numAbove++] = phase_heap_entry::pack(k, last[k] * scale);
    std::sort(previous, previous + numAbove, std::greater<uint32_t>()); // by key: magnitude, then bin

    if (recordForReplay)
    {
        for (k = 0; k < B; ++k)
            alongTime[size_t(k)] = current[k] < 0.f ? 1 : 0;
        numFrequencySteps = 0;
    }

    // Merge the previous frame's list with the heap of this frame's placed
    // bins, always taking the larger. The heap's empty top reads 0, below every
    // list entry's comparison, so the list is never read past its end while
    // bins are pending (every bin is listed once).
    heap.clear();
    int next = 0;      // in the sorted strong entries
    int nextWeak = -1; // bin of the next weak entry, once the strong ones are used up
    uint32_t P = numAbove > 0 ? previous[0] : 0u;
    const auto advanceList = [&]()
    {
        if (++next < numAbove)
            P = previous[next];
        else
        {
            do
                ++nextWeak;
            while (nextWeak < B && last[nextWeak] > threshold);
            P = nextWeak < B ? phase_heap_entry::pack(nextWeak, last[nextWeak] * scale) : 0u;
        }
    };
    if (numAbove == 0)
    {
        next = -1;
        advanceList();
    }
    // A placed bin whose two neighbours are placed already could reach no one:
    // it stays out of the queue (where it would only be popped without effect).
    const auto reachesAPendingBin = [&](int m) { return (current[m - 1] >= 0.f) | (current[m + 1] >= 0.f); };
    // Every bin is listed once, so the list runs out only when nothing is
    // pending; the bound keeps a damaged frame from reading past the list.
    while (pending > 0 && nextWeak < B)
    {
        const uint32_t T = heap.top();
        if (P < T)
        {
            const int m = int(T & 0xffffu);
            uint32_t fresh[2];
            int numFresh = 0;
            if (current[m + 1] >= 0.f)
            {
                synthesisPhase[m + 1] = synthesisPhase[m] + frequencyStep(m, phase);
                const uint32_t entry = phase_heap_entry::pack(m + 1, current[m + 1] * scale);
                current[m + 1] = -1.f;
                --pending;
                if (reachesAPendingBin(m + 1))
                    fresh[numFresh++] = entry;
                if (recordForReplay)
                    frequencyOrder[size_t(numFrequencySteps++)] = uint32_t(m + 1) | kFromBelow;
            }
            if (current[m - 1] >= 0.f)
            {
                synthesisPhase[m - 1] = synthesisPhase[m] - frequencyStep(m - 1, phase);
                const uint32_t entry = phase_heap_entry::pack(m - 1, current[m - 1] * scale);
                current[m - 1] = -1.f;
                --pending;
                if (reachesAPendingBin(m - 1))
                    fresh[numFresh++] = entry;
                if (recordForReplay)
                    frequencyOrder[size_t(numFrequencySteps++)] = uint32_t(m - 1) | kFromAbove;
            }
            // Pop T and push the new entries, with one sift where possible.
            if (numFresh == 0)
                heap.pop();
            else
            {
                heap.replaceTop(fresh[0]);
                if (numFresh == 2)
                    heap.push(fresh[1]);
            }
        }
        else
        {
            const int m = int(P & 0xffffu);
            advanceList();
            if (current[m] >= 0.f)
            {
                synthesisPhase[m] = timeIntegrated(m, phase, lastPhase, synthesisPhase);
                const uint32_t entry = phase_heap_entry::pack(m, current[m] * scale);
                current[m] = -1.f;
                --pending;
                if (reachesAPendingBin(m))
                    heap.push(entry);
                if (recordForReplay)
                    alongTime[size_t(m)] = 1;
            }
        }
    }
    std::copy_n(magnitude, B, lastMagnitude.data());
}

void HeapPhaseReconstruction::replay(const float* phase, const float* lastPhase, float* synthesisPhase) const
{
    // Bins along time depend only on their own previous phase; the frequency
    // steps then follow in channel 0's order, each from a neighbour placed before it.
    for (int k = 0; k < numBins; ++k)
        if (alongTime[size_t(k)] != 0)
            synthesisPhase[k] = timeIntegrated(k, phase, lastPhase, synthesisPhase);
    for (int i = 0; i < numFrequencySteps; ++i)
    {
        const uint32_t record = frequencyOrder[size_t(i)];
        const int k = int(record & 0xffffu);
        if ((record & 0xffff0000u) == kFromBelow)
            synthesisPhase[k] = synthesisPhase[k - 1] + frequencyStep(k - 1, phase);
        else
            synthesisPhase[k] = synthesisPhase[k + 1] - frequencyStep(k, phase);
    }
}

} // namespace tessera::audio::model
