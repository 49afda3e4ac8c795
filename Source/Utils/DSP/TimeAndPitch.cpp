#include "Utils/DSP/TimeAndPitch.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/PhaseHeap.h"
#include "Utils/DSP/Signals.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

namespace tessera::audio
{

using simd::float_x4;

struct TimeAndPitch::impl
{
    FourierTransform fft;
    std::vector<CircularSampleBuffer<float>> resampleInputBuffer;
    std::vector<CircularSampleBuffer<float>> analysisInputBuffer;
    std::vector<CircularSampleBuffer<float>> outCircularBuffer;
    CircularSampleBuffer<float> windowSumBuffer;
    Signal32 frame;
    ComplexSignal32 frameSpectrum;
    Signal32 magnitude, analysisPhase, lastAnalysisPhase, synthesisPhase;
    Signal32 hannWindow, hannWindowSquared;
    int overlap = 4;
    float magnitudeTolerance = 1e-4f;
    float lowBinFraction = 0.004f;
    double analysisHop = 512.0;
    double analysisHopFraction = 0.0;
    double synthesisHop = 0.0;
    double targetSynthesisHop = 512.0;
    double synthesisHopFraction = 0.0;
    std::vector<uint32_t> previousBins;
    PhaseHeap heap;
    Signal32 lastMagnitude, currentMagnitude;

    // Working storage, sized in prepare.
    Signal32 synthesisWindow; // Hann / N: the inverse transform's 1/N folded into the window
    Signal32 timeIntegrated;  // per channel: each bin's phase if integrated along time
    Signal32 frequencyStep;   // per channel: rho * wrap(phase[k + 1] - phase[k])
    std::vector<uint32_t> belowThreshold, sortScratch;
    std::vector<uint32_t> assignments; // bin order of frequency integration, replayed for channels 1..
    std::vector<float> inputScratch, resampledScratch;
};

namespace
{
// Assignment record for the extra channels: bin in the low bits, how it got its phase above.
constexpr uint32_t kFromBelow = 1u << 16; // from bin - 1, along frequency
constexpr uint32_t kFromAbove = 2u << 16; // from bin + 1, along frequency
constexpr uint32_t kAlongTime = 3u << 16;

// Groups of four, then the rest one at a time, with the same kernel.
// kernel(k, tag, binIndex) gets a float_x4 or a float tag to pick its width, and the bin numbers as floats.
template <typename Kernel> void forEachBin(int n, Kernel&& kernel)
{
    alignas(16) static constexpr float laneOffsets[4] = {0.f, 1.f, 2.f, 3.f};
    const float_x4 lanes = float_x4::load(laneOffsets);
    int k = 0;
    for (; k + 4 <= n; k += 4)
        kernel(k, float_x4(), float_x4(float(k)) + lanes);
    for (; k < n; ++k)
        kernel(k, 0.f, float(k));
}

template <typename V> V load(const float* p, V)
{
    if constexpr (std::is_same_v<V, float>)
        return *p;
    else
        return V::load(p);
}

template <typename V> void store(float* p, V v)
{
    if constexpr (std::is_same_v<V, float>)
        *p = v;
    else
        v.store(p);
}
} // namespace

TimeAndPitch::TimeAndPitch(int numChannels) : d(std::make_unique<impl>()), _numChannels(std::max(numChannels, 1))
{
    d->resampleInputBuffer.resize(size_t(_numChannels));
    d->analysisInputBuffer.resize(size_t(_numChannels));
    d->outCircularBuffer.resize(size_t(_numChannels));
}

TimeAndPitch::~TimeAndPitch() = default;

int TimeAndPitch::getOverlap() const noexcept
{
    return d->overlap;
}

int TimeAndPitch::getLatencySamples() const noexcept
{
    return _fftSize - _fftSize / d->overlap + resamplerDelay;
}

double TimeAndPitch::getAnalysisHop() const noexcept
{
    return d->analysisHop;
}

double TimeAndPitch::getSynthesisHop() const noexcept
{
    return d->synthesisHop;
}

float TimeAndPitch::getOverlapAddGain() const noexcept
{
    // 8/3 rounded to single precision: the squared Hann windows of N/O-spaced frames sum to 3/8 O.
    return float(_pitchFactor * 2.6666667461395264 / _effectiveOverlap);
}

void TimeAndPitch::prepare(int maxBlockSize)
{
    _maxBlockSize = std::max(maxBlockSize, 1);
    _fftSize = 4096;
    _numBins = _fftSize / 2 + 1;
    const int N = _fftSize, C = _numChannels, B = _numBins;

    d->frame.ensureDimensions(C, N);
    for (int c = 0; c < C; ++c)
    {
        d->resampleInputBuffer[size_t(c)].ensureSize(_maxBlockSize + 6);
        d->analysisInputBuffer[size_t(c)].ensureSize(N);
        d->outCircularBuffer[size_t(c)].ensureSize(2 * _maxBlockSize + N);
    }
    d->windowSumBuffer.ensureSize(2 * _maxBlockSize + N);
    d->frameSpectrum.ensureDimensions(C, B);
    for (Signal32* s : {&d->magnitude, &d->analysisPhase, &d->lastAnalysisPhase, &d->synthesisPhase, &d->timeIntegrated,
                        &d->frequencyStep})
        s->ensureDimensions(C, B);
    d->lastMagnitude.ensureDimensions(1, B);
    d->currentMagnitude.ensureDimensions(1, B);
    d->previousBins.assign(size_t(B), 0u);
    d->belowThreshold.assign(size_t(B), 0u);
    d->sortScratch.assign(size_t(B), 0u);
    d->assignments.assign(size_t(B), 0u);
    d->heap.reserve(B + 1);
    _binOmega = 2.0 * M_PI / N;

    d->hannWindow.ensureDimensions(1, N);
    d->hannWindowSquared.ensureDimensions(1, N);
    d->synthesisWindow.ensureDimensions(1, N);
    float* hann = d->hannWindow.getWritePtr(0);
    float* hannSquared = d->hannWindowSquared.getWritePtr(0);
    float* synthesis = d->synthesisWindow.getWritePtr(0);
    for (int i = 0; i < N; ++i)
    {
        hann[i] = float(0.5 - 0.5 * std::cos(2.0 * M_PI * i / N));
        hannSquared[i] = hann[i] * hann[i];
        synthesis[i] = hann[i] * (1.f / float(N)); // exact: N is a power of two
    }

    // Input span of one block's resampling (see _resample), and its output in chunks.
    d->inputScratch.assign(size_t(_maxBlockSize) + 64, 0.f);
    d->resampledScratch.assign(size_t(4 * _maxBlockSize) + 64, 0.f);

    // The first transform plans the FFT here rather than on the audio thread.
    for (int c = 0; c < C; ++c)
        std::fill_n(d->frame.getWritePtr(c), N, 0.f);
    d->fft.forwardReal(d->frame, d->frameSpectrum);

    reset();

    d->overlap = 8;
    d->magnitudeTolerance = 1e-4f;
    d->lowBinFraction = 0.0004f;
    _effectiveOverlap = double(N) / d->analysisHop;
}

void TimeAndPitch::reset()
{
    for (int c = 0; c < _numChannels; ++c)
    {
        d->resampleInputBuffer[size_t(c)].clearAll();
        d->analysisInputBuffer[size_t(c)].clearAll();
        d->outCircularBuffer[size_t(c)].clearAll();
    }
    d->windowSumBuffer.clearAll();
    for (Signal32* s : {&d->lastAnalysisPhase, &d->synthesisPhase})
        for (int c = 0; c < s->getNumOfChannels(); ++c)
            std::fill_n(s->getWritePtr(c), s->getNumOfDataPoints(), 0.f);
    if (d->lastMagnitude.getNumOfChannels() > 0)
        std::fill_n(d->lastMagnitude.getWritePtr(0), d->lastMagnitude.getNumOfDataPoints(), 0.f);

    _samplesSinceHop = 0;
    _availableOutputSamples = 0;
    _outWriteOffset = 0;
    _readPosition = 0.0;
    d->analysisHopFraction = 0.0;
    d->synthesisHopFraction = 0.0;
    d->synthesisHop = 0.0;
}

void TimeAndPitch::setPitchFactor(double factor)
{
    // A factor of 0, below 0 or NaN would stall the resampler forever.
    TESSERA_ASSERT(factor > 0.0 && std::isfinite(factor));
    if (!(factor > 0.0 && std::isfinite(factor)))
        factor = 1.0;

    const double N = _fftSize, O = d->overlap;
    _pitchFactor = _readIncrement = factor;
    if (factor > 1.0)
    {
        // Keep the analysis overlap at O or more: the analysis hop shrinks, the synthesis hop stays nominal.
        _effectiveOverlap = factor * O;
        d->analysisHop = N / (factor * O);
        d->targetSynthesisHop = N / O;
    }
    else
    {
        _effectiveOverlap = O;
        d->analysisHop = N / O;
        d->targetSynthesisHop = N / (O / factor);
    }
    if (d->synthesisHop == 0.0)
        d->synthesisHop = d->targetSynthesisHop;
}

void TimeAndPitch::feedAudio(const float* const* in, int numSamples)
{
    TESSERA_ASSERT(numSamples <= _maxBlockSize);
    if (numSamples <= 0)
        return;

    for (int c = 0; c < _numChannels; ++c)
    {
        d->resampleInputBuffer[size_t(c)].writeBlock(0, numSamples, in[c]);
        d->resampleInputBuffer[size_t(c)].advance(numSamples);
    }
    _readPosition -= numSamples;

    if (d->synthesisHop == 0.0)
        d->synthesisHop = d->targetSynthesisHop;
    // One pair of integer hops serves every hop of this call; the fractions advance once per call.
    const double s = d->synthesisHop + d->synthesisHopFraction;
    d->synthesisHopFraction = s - std::trunc(s);
    const int hopS = int(std::trunc(s));
    const double a = d->analysisHopFraction + d->analysisHop;
    d->analysisHopFraction = a - std::trunc(a);
    const int hopA = std::max(int(std::trunc(a)), 1);

    _resample(hopA, hopS);
}

void TimeAndPitch::_resample(int hopA, int hopS)
{
    // Samples are read at p = _readPosition + k * increment (p < 0, relative to
    // the end of the input). Sample p interpolates around input index floor(p)
    // - 3 from the end, so its last tap is the newest sample when p is in [-1, 0).
    // All taps of this call come from one linear copy of the ring.
    const int firstIndex = int(std::floor(_readPosition));
    if (firstIndex >= 0)
        return;
    const int base = firstIndex - 5;
    int span = -base;
    const int maxSpan = int(d->inputScratch.size());
    TESSERA_ASSERT(span <= maxSpan);
    span = std::min(span, maxSpan);

    const int C = _numChannels;
    const int capacity = int(d->resampledScratch.size()) / C;
    double p = _readPosition;
    while (p < 0.0)
    {
        // Resample up to `capacity` samples per channel into scratch, then append them hop by hop.
        int produced = 0;
        for (int c = 0; c < C; ++c)
        {
            d->resampleInputBuffer[size_t(c)].readBlock(base, span, d->inputScratch.data());
            const float* taps = d->inputScratch.data();
            float* out = d->resampledScratch.data() + size_t(c) * size_t(capacity);
            int k = 0;
            double q = p;
            for (; k < capacity && q < 0.0; ++k, q = p + k * _readIncrement)
            {
                const double fi = std::floor(q);
                const int i = int(fi);
                const float x = float(q - fi);
                out[k] = interpolateLagrange6(taps + (i - 5 - base), x);
            }
            produced = k;
        }
        p += produced * _readIncrement;
        _readPosition = p;

        int done = 0;
        while (done < produced)
        {
            const int take = std::min(std::max(hopA - _samplesSinceHop, 1), produced - done);
            for (int c = 0; c < C; ++c)
            {
                auto& ring = d->analysisInputBuffer[size_t(c)];
                ring.writeBlock(0, take, d->resampledScratch.data() + size_t(c) * size_t(capacity) + done);
                ring.advance(take);
            }
            done += take;
            _samplesSinceHop += take;
            if (_samplesSinceHop >= hopA)
            {
                _samplesSinceHop -= hopA;
                _process_hop(hopA, hopS);
            }
        }
    }
}

void TimeAndPitch::retrieveAudio(float* const* out, int numSamples)
{
    TESSERA_ASSERT(numSamples <= _maxBlockSize);
    if (numSamples <= 0)
        return;

    // The read position moves with the output buffers; the window sums are read at the same place.
    for (int c = 0; c < _numChannels; ++c)
    {
        auto& ring = d->outCircularBuffer[size_t(c)];
        ring.readAndClearBlock(0, numSamples, out[c]);
    }
    float* windowSum = d->resampledScratch.data(); // free between feeds; at least maxBlockSize long
    d->windowSumBuffer.readBlock(0, numSamples, windowSum);
    for (int c = 0; c < _numChannels; ++c)
    {
        float* o = out[c];
        for (int i = 0; i < numSamples; ++i)
        {
            const float H = windowSum[i];
            o[i] = o[i] * H / (H * H + 0.0625f);
        }
        d->outCircularBuffer[size_t(c)].advance(numSamples);
    }
    d->windowSumBuffer.clearBlock(0, numSamples);
    d->windowSumBuffer.advance(numSamples);
    _outWriteOffset -= numSamples;
    _availableOutputSamples -= numSamples;
    d->synthesisHop = d->targetSynthesisHop;
}

void TimeAndPitch::_process_hop(int hopA, int hopS)
{
    const int N = _fftSize, C = _numChannels, B = _numBins;
    for (int c = 0; c < C; ++c)
        d->analysisInputBuffer[size_t(c)].readBlock(-N, N, d->frame.getWritePtr(c));

    if (d->analysisHop == d->synthesisHop)
    {
        // Factor 1: analysis and synthesis windows only, no transform.
        const float* w2 = d->hannWindowSquared[0];
        for (int c = 0; c < C; ++c)
        {
            float* f = d->frame.getWritePtr(c);
            for (int i = 0; i < N; ++i)
                f[i] *= w2[i];
        }
    }
    else
    {
        ++_numTransformedHops;
        // Window, then rotate by N/2 so that the frame's centre is time 0 of the transform.
        const int half = N / 2;
        const float* w = d->hannWindow[0];
        for (int c = 0; c < C; ++c)
        {
            float* f = d->frame.getWritePtr(c);
            for (int i = 0; i < half; i += 4)
            {
                const float_x4 lo = float_x4::load(f + i) * float_x4::load(w + i);
                const float_x4 hi = float_x4::load(f + half + i) * float_x4::load(w + half + i);
                hi.store(f + i);
                lo.store(f + half + i);
            }
        }
        d->fft.forwardReal(d->frame, d->frameSpectrum);

        for (int c = 0; c < C; ++c)
            fastpolar::spectrumToMagnitudePhase(reinterpret_cast<const float*>(d->frameSpectrum[c]),
                                                d->magnitude.getWritePtr(c), d->analysisPhase.getWritePtr(c), B);

        _time_stretch_heap(float(hopA), float(hopS));

        for (int c = 0; c < C; ++c)
        {
            float* phase = d->synthesisPhase.getWritePtr(c);
            fastpolar::unwrapPhase(phase, B);
            fastpolar::magnitudePhaseToSpectrum(d->magnitude[c], phase,
                                                reinterpret_cast<float*>(d->frameSpectrum.getWritePtr(c)), B);
        }
        d->fft.inverseReal(d->frameSpectrum, d->frame);

        // Rotate back and apply the synthesis window (with the transform's 1/N).
        const float* ws = d->synthesisWindow[0];
        for (int c = 0; c < C; ++c)
        {
            float* f = d->frame.getWritePtr(c);
            for (int i = 0; i < half; i += 4)
            {
                const float_x4 lo = float_x4::load(f + i);
                const float_x4 hi = float_x4::load(f + half + i);
                (hi * float_x4::load(ws + i)).store(f + i);
                (lo * float_x4::load(ws + half + i)).store(f + half + i);
            }
        }
    }

    // Overlap-add. A frame may start before the read position (the synthesis
    // hops of a block can add up to less than the block); output there has been
    // delivered already, so that part is dropped instead of being left in the
    // ring to resurface one ring length later.
    const float gain = getOverlapAddGain();
    const int skip = std::min(std::max(-_outWriteOffset, 0), N);
    const int offset = _outWriteOffset + skip;
    for (int c = 0; c < C; ++c)
        d->outCircularBuffer[size_t(c)].writeAddBlockWithGain(offset, N - skip, d->frame[c] + skip, gain);
    d->windowSumBuffer.writeAddBlockWithGain(offset, N - skip, d->hannWindowSquared[0] + skip, gain);

    _outWriteOffset += hopS;
    _availableOutputSamples += hopS;
    TESSERA_ASSERT(_availableOutputSamples <= d->outCircularBuffer[0].getAllocatedSize());
}

void TimeAndPitch::_time_stretch_heap(float hopA, float hopS)
{
    const int N = _fftSize, C = _numChannels, B = _numBins;
    const float rho = hopS / hopA;

    // Reference magnitude: the larger of this and the previous frame's maximum.
    float* current = d->currentMagnitude.getWritePtr(0);
    float* last = d->lastMagnitude.getWritePtr(0);
    const float* magnitude0 = d->magnitude[0];
    float maxMagnitude = 0.f;
    for (int k = 0; k < B; ++k)
    {
        current[k] = magnitude0[k];
        maxMagnitude = std::max(maxMagnitude, magnitude0[k]);
    }
    const float referenceMax = std::max(maxMagnitude, _lastMaxMagnitude);
    _lastMaxMagnitude = maxMagnitude;
    const float threshold = d->magnitudeTolerance * referenceMax;
    const float scale = referenceMax > 0.f ? 1.f / referenceMax : 0.f;

    // Previous frame's bins: those above the threshold by descending magnitude, then the rest in bin order.
    uint32_t* previous = d->previousBins.data();
    uint32_t* below = d->belowThreshold.data();
    int numAbove = 0, numBelow = 0;
    for (int k = 0; k < B; ++k)
    {
        const uint32_t entry = phase_heap_entry::pack(k, last[k] * scale);
        const bool above = last[k] > threshold;
        previous[numAbove] = entry;
        below[numBelow] = entry;
        numAbove += above ? 1 : 0;
        numBelow += above ? 0 : 1;
    }
    sortByMagnitudeDescending(previous, d->sortScratch.data(), numAbove);
    std::copy_n(below, numBelow, previous + numAbove);
    std::copy_n(current, B, last);

    // Each bin's phase if integrated along time, and the phase steps along frequency,
    // for all bins at once. Expected advances k * omega * hop are taken modulo N
    // (exact in float for these sizes), so the phases stay small and precise.
    const float omega = float(_binOmega);
    const float n = float(N), invN = 1.f / n;
    for (int c = 0; c < C; ++c)
    {
        const float* phase = d->analysisPhase[c];
        const float* lastPhase = d->lastAnalysisPhase[c];
        const float* synthesis = d->synthesisPhase[c];
        float* timeIntegrated = d->timeIntegrated.getWritePtr(c);
        float* step = d->frequencyStep.getWritePtr(c);
        forEachBin(B,
                   [&](int k, auto tag, auto kf)
                   {
                       using V = decltype(tag);
                       const V khA = kf * V(hopA), khS = kf * V(hopS);
                       const V advanceA = V(omega) * (khA - V(n) * simd::floor(khA * V(invN)));
                       const V advanceS = V(omega) * (khS - V(n) * simd::floor(khS * V(invN)));
                       const V delta = load(phase + k, tag) - (load(lastPhase + k, tag) + advanceA);
                       store(timeIntegrated + k,
                             load(synthesis + k, tag) + advanceS + V(rho) * fastpolar::wrapPhase(delta));
                   });
        forEachBin(B - 1,
                   [&](int k, auto tag, auto)
                   {
                       using V = decltype(tag);
                       store(step + k, V(rho) * fastpolar::wrapPhase(load(phase + k + 1, tag) - load(phase + k, tag)));
                   });
    }

    // Weak bins and the lowest bins take the time-integrated phase at once.
    const int lowBins = int(float(N) * d->lowBinFraction);
    float* synthesis0 = d->synthesisPhase.getWritePtr(0);
    const float* timeIntegrated0 = d->timeIntegrated[0];
    const float* step0 = d->frequencyStep[0];
    int pending = 0;
    for (int k = 0; k < B; ++k)
    {
        if (current[k] <= threshold || k < lowBins)
        {
            synthesis0[k] = timeIntegrated0[k];
            current[k] = -1.f; // assigned
        }
        else
            ++pending;
    }
    for (int c = 1; c < C; ++c)
    {
        float* synthesis = d->synthesisPhase.getWritePtr(c);
        const float* timeIntegrated = d->timeIntegrated[c];
        for (int k = 0; k < B; ++k)
            if (current[k] < 0.f)
                synthesis[k] = timeIntegrated[k];
    }

    // Merge the previous frame's list with the heap of this frame's placed bins,
    // always taking the larger: a bin gets its phase from a stronger neighbour
    // along frequency, or along time when its own previous entry comes first.
    PhaseHeap& heap = d->heap;
    heap.clear();
    uint32_t* assignments = d->assignments.data();
    int numAssignments = 0;
    const bool record = C > 1;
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
                synthesis0[m + 1] = synthesis0[m] + step0[m];
                heap.push(phase_heap_entry::pack(m + 1, current[m + 1] * scale));
                current[m + 1] = -1.f;
                --pending;
                if (record)
                    assignments[numAssignments++] = uint32_t(m + 1) | kFromBelow;
            }
            if (m > 0 && current[m - 1] >= 0.f)
            {
                synthesis0[m - 1] = synthesis0[m] - step0[m - 1];
                heap.push(phase_heap_entry::pack(m - 1, current[m - 1] * scale));
                current[m - 1] = -1.f;
                --pending;
                if (record)
                    assignments[numAssignments++] = uint32_t(m - 1) | kFromAbove;
            }
        }
        else
        {
            ++next;
            const int m = int(P & 0xffffu);
            if (current[m] >= 0.f)
            {
                synthesis0[m] = timeIntegrated0[m];
                heap.push(phase_heap_entry::pack(m, current[m] * scale));
                current[m] = -1.f;
                --pending;
                if (record)
                    assignments[numAssignments++] = uint32_t(m) | kAlongTime;
            }
        }
    }

    // The other channels follow channel 0's order.
    for (int c = 1; c < C; ++c)
    {
        float* synthesis = d->synthesisPhase.getWritePtr(c);
        const float* timeIntegrated = d->timeIntegrated[c];
        const float* step = d->frequencyStep[c];
        for (int i = 0; i < numAssignments; ++i)
        {
            const int k = int(assignments[i] & 0xffffu);
            switch (assignments[i] & 0xffff0000u)
            {
            case kFromBelow: synthesis[k] = synthesis[k - 1] + step[k - 1]; break;
            case kFromAbove: synthesis[k] = synthesis[k + 1] - step[k]; break;
            default: synthesis[k] = timeIntegrated[k]; break;
            }
        }
    }

    for (int c = 0; c < C; ++c)
        std::copy_n(d->analysisPhase[c], B, d->lastAnalysisPhase.getWritePtr(c));
}

} // namespace tessera::audio
