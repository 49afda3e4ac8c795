#include "Utils/DSP/PhaseReconstruction.h"

#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/SimdTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessera::audio
{

namespace
{
using simd::float_x4;

// Frequency-step record for replay: bin in the low 16 bits, direction above.
constexpr uint32_t kFromBelow = 1u << 16; // bin k from bin k - 1
constexpr uint32_t kFromAbove = 2u << 16; // bin k from bin k + 1

// Whether any lane of a comparison mask is set.
inline bool anyLane(float_x4 mask) noexcept
{
#if TESSERA_SIMD_BACKEND_SSE
    return _mm_movemask_ps(mask.v) != 0;
#else
    for (int i = 0; i < 4; ++i)
    {
        const float lane = mask[i];
        uint32_t bits;
        std::memcpy(&bits, &lane, sizeof bits);
        if (bits != 0)
            return true;
    }
    return false;
#endif
}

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
    currentMagnitude.assign(B, 0.f);
    previousBins.assign(B, 0u);
    belowThreshold.assign(B, 0u);
    sortScratch.assign(B, 0u);
    heap.reserve(numBins + 1);
    alongTime.assign(B, 0);
    frequencyOrder.assign(B, 0u);
    numFrequencySteps = 0;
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
    // with their magnitude (assigned ones read -1).
    float* current = currentMagnitude.data();
    {
        alignas(16) static constexpr float laneOffsets[4] = {0.f, 1.f, 2.f, 3.f};
        const float_x4 lanes = float_x4::load(laneOffsets);
        const float_x4 n{float(fftSize)}, invN{1.f / float(fftSize)}, hA{float(hopA)}, hS{float(hopS)};
        const float_x4 w(omega), r(rho), tau(threshold), assigned(-1.f);
        for (k = 0; k + 4 <= B; k += 4)
        {
            const float_x4 m = float_x4::load(magnitude + k);
            const float_x4 weak = m <= tau;
            if (!anyLane(weak))
            {
                m.store(current + k); // dense spectra: most groups have no weak bin
                continue;
            }
            const float_x4 kf = float_x4(float(k)) + lanes;
            const float_x4 khA = kf * hA, khS = kf * hS;
            const float_x4 advanceA = w * (khA - n * simd::floor(khA * invN));
            const float_x4 advanceS = w * (khS - n * simd::floor(khS * invN));
            const float_x4 delta = float_x4::load(phase + k) - (float_x4::load(lastPhase + k) + advanceA);
            const float_x4 synthesis = float_x4::load(synthesisPhase + k);
            const float_x4 alongTimeNow = synthesis + advanceS + r * fastpolar::wrapPhase(delta);
            simd::select(weak, alongTimeNow, synthesis).store(synthesisPhase + k);
            simd::select(weak, assigned, m).store(current + k);
        }
        for (; k < B; ++k)
        {
            if (magnitude[k] <= threshold)
            {
                synthesisPhase[k] = timeIntegrated(k, phase, lastPhase, synthesisPhase);
                current[k] = -1.f;
            }
            else
                current[k] = magnitude[k];
        }
        for (k = 0; k < std::min(numLowBins, B); ++k)
            if (current[k] >= 0.f)
            {
                synthesisPhase[k] = timeIntegrated(k, phase, lastPhase, synthesisPhase);
                current[k] = -1.f;
            }
    }

    // Previous frame's bins: those above the threshold by descending quantised
    // magnitude, then the rest in bin order. This frame's magnitudes become the previous ones.
    uint32_t* previous = previousBins.data();
    uint32_t* below = belowThreshold.data();
    float* last = lastMagnitude.data();
    int numAbove = 0, numBelow = 0, pending = 0;
    k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    {
        // Entries four at a time (the same rounding as phase_heap_entry::pack),
        // then split lane by lane without branches.
        const __m128 g = _mm_set1_ps(scale), full = _mm_set1_ps(65535.f), zero = _mm_setzero_ps();
        const __m128 tau = _mm_set1_ps(threshold);
        __m128i bins = _mm_setr_epi32(0, 1, 2, 3);
        const __m128i four = _mm_set1_epi32(4);
        alignas(16) uint32_t entries[4];
        static constexpr int kBitCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};
        for (; k + 4 <= B; k += 4, bins = _mm_add_epi32(bins, four))
        {
            const __m128 l = _mm_loadu_ps(last + k);
            const __m128 scaled = _mm_mul_ps(_mm_mul_ps(l, g), full);
            const __m128i q = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, zero), full));
            _mm_store_si128(reinterpret_cast<__m128i*>(entries), _mm_or_si128(_mm_slli_epi32(q, 16), bins));
            const int above = _mm_movemask_ps(_mm_cmpgt_ps(l, tau));
            for (int j = 0; j < 4; ++j)
            {
                const int isAbove = (above >> j) & 1;
                previous[numAbove] = entries[j];
                below[numBelow] = entries[j];
                numAbove += isAbove;
                numBelow += 1 - isAbove;
            }
            _mm_storeu_ps(last + k, _mm_loadu_ps(magnitude + k));
            const int placed = _mm_movemask_ps(_mm_cmpge_ps(_mm_loadu_ps(current + k), zero));
            pending += kBitCount[placed];
        }
    }
#endif
    for (; k < B; ++k)
    {
        const uint32_t entry = phase_heap_entry::pack(k, last[k] * scale);
        const bool above = last[k] > threshold;
        previous[numAbove] = entry;
        below[numBelow] = entry;
        numAbove += above ? 1 : 0;
        numBelow += above ? 0 : 1;
        last[k] = magnitude[k];
        pending += current[k] >= 0.f ? 1 : 0;
    }
    sortByMagnitudeDescending(previous, sortScratch.data(), numAbove);
    std::copy_n(below, numBelow, previous + numAbove);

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
    int next = 0;
    while (pending > 0)
    {
        const uint32_t P = previous[next];
        const uint32_t T = heap.top();
        if (P < T)
        {
            heap.pop();
            const int m = int(T & 0xffffu);
            if (m < B - 1 && current[m + 1] >= 0.f)
            {
                synthesisPhase[m + 1] = synthesisPhase[m] + frequencyStep(m, phase);
                heap.push(phase_heap_entry::pack(m + 1, current[m + 1] * scale));
                current[m + 1] = -1.f;
                --pending;
                if (recordForReplay)
                    frequencyOrder[size_t(numFrequencySteps++)] = uint32_t(m + 1) | kFromBelow;
            }
            if (m > 0 && current[m - 1] >= 0.f)
            {
                synthesisPhase[m - 1] = synthesisPhase[m] - frequencyStep(m - 1, phase);
                heap.push(phase_heap_entry::pack(m - 1, current[m - 1] * scale));
                current[m - 1] = -1.f;
                --pending;
                if (recordForReplay)
                    frequencyOrder[size_t(numFrequencySteps++)] = uint32_t(m - 1) | kFromAbove;
            }
        }
        else
        {
            ++next;
            const int m = int(P & 0xffffu);
            if (current[m] >= 0.f)
            {
                synthesisPhase[m] = timeIntegrated(m, phase, lastPhase, synthesisPhase);
                heap.push(phase_heap_entry::pack(m, current[m] * scale));
                current[m] = -1.f;
                --pending;
                if (recordForReplay)
                    alongTime[size_t(m)] = 1;
            }
        }
    }
}

void PhaseReconstruction::replay(const float* phase, const float* lastPhase, float* synthesisPhase) const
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

} // namespace tessera::audio
