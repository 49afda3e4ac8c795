#include "Utils/DSP/TimeAndPitch.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/PhaseReconstruction.h"
#include "Utils/DSP/Signals.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

namespace tessera::audio
{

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
    PhaseReconstruction phases; // previous magnitudes and decisions of the magnitude-ordered reconstruction

    // Working storage, sized in prepare.
    Signal32 synthesisWindow; // Hann / N: the inverse transform's 1/N folded into the window
    std::vector<float> inputScratch, resampledScratch;
    std::vector<int> tapOffsets;  // per resampled sample: first tap in inputScratch
    std::vector<float> fractions; // per resampled sample: interpolation fraction
};

namespace
{
// Read positions start + k * increment (k = 0, 1, ...) while k * increment <
// span, at most maxCount of them; returns the count. Position t interpolates
// through taps[floor(t) .. floor(t) + 5] at fraction t - floor(t) (positions
// are non-negative, so truncation is the floor).
int resamplePositions(double start, double increment, double span, int maxCount, int* offsets, float* fractions)
{
    int count = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (fastpolar::wide::available())
        count = fastpolar::wide::resamplePositions(start, increment, span, maxCount, offsets, fractions);
#endif
    // Where the wide form stopped at the end of the span, the first test here fails as well.
    for (double advance = count * increment; count < maxCount && advance < span; advance = ++count * increment)
    {
        const double t = start + advance;
        const int i = int(t);
        offsets[count] = i;
        fractions[count] = float(t - double(i));
    }
    return count;
}

// out[k] interpolates taps[] at the positions from resamplePositions. Four
// outputs at a time: their taps are loaded as rows and transposed into one
// vector per tap.
void resampleLagrange6(const float* taps, const int* offsets, const float* fractions, int count, float* out)
{
    int k = 0;
#if TESSERA_SIMD_BACKEND_SSE
    if (fastpolar::wide::available())
        k = fastpolar::wide::resampleLagrange6(taps, offsets, fractions, count, out);
    for (; k + 4 <= count; k += 4)
    {
        const float* t0 = taps + offsets[k];
        const float* t1 = taps + offsets[k + 1];
        const float* t2 = taps + offsets[k + 2];
        const float* t3 = taps + offsets[k + 3];
        __m128 ym2 = _mm_loadu_ps(t0), ym1 = _mm_loadu_ps(t1), y0 = _mm_loadu_ps(t2), y1 = _mm_loadu_ps(t3);
        _MM_TRANSPOSE4_PS(ym2, ym1, y0, y1); // rows of taps -2..1 become one vector per tap
        // Taps 2 and 3: the second half of the transposition of the rows' elements 2..5.
        const __m128 u0 = _mm_loadu_ps(t0 + 2), u1 = _mm_loadu_ps(t1 + 2), u2 = _mm_loadu_ps(t2 + 2),
                     u3 = _mm_loadu_ps(t3 + 2);
        const __m128 high01 = _mm_unpackhi_ps(u0, u1), high23 = _mm_unpackhi_ps(u2, u3);
        const __m128 y2 = _mm_movelh_ps(high01, high23), y3 = _mm_movehl_ps(high23, high01);
        const simd::float_x4 out4 =
            interpolateLagrange6(simd::float_x4(ym2), simd::float_x4(ym1), simd::float_x4(y0), simd::float_x4(y1),
                                 simd::float_x4(y2), simd::float_x4(y3), simd::float_x4::load(fractions + k));
        out4.store(out + k);
    }
#endif
    for (; k < count; ++k)
        out[k] = interpolateLagrange6(taps + offsets[k], fractions[k]);
}

// Frame index i sits at (i + half) mod 2 half of the rotated frame. Calls
// fnc(i, rotated i, n) for the pieces of [begin, begin + count) in which that
// index runs on contiguously.
template <typename Fnc> void forEachRotatedPiece(int begin, int count, int half, Fnc&& fnc)
{
    const int end = begin + count;
    if (begin < half)
    {
        const int n = std::min(end, half) - begin;
        fnc(begin, begin + half, n);
        begin += n;
    }
    if (begin < end)
        fnc(begin, begin - half, end - begin);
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
    for (Signal32* s : {&d->magnitude, &d->analysisPhase, &d->lastAnalysisPhase, &d->synthesisPhase})
        s->ensureDimensions(C, B);
    d->phases.prepare(N);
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
    d->tapOffsets.assign(d->resampledScratch.size(), 0);
    d->fractions.assign(d->resampledScratch.size(), 0.f);

    // The first transform plans the FFT here rather than on the audio thread.
    for (int c = 0; c < C; ++c)
        std::fill_n(d->frame.getWritePtr(c), N, 0.f);
    d->fft.forwardReal(d->frame, d->frameSpectrum);

    reset();

    d->overlap = 8;
    d->magnitudeTolerance = 1e-4f;
    d->lowBinFraction = 0.0004f;
    d->phases.setMagnitudeTolerance(d->magnitudeTolerance);
    d->phases.setNumLowBins(int(float(N) * d->lowBinFraction)); // 1: bin 0 only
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
    d->phases.reset();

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
    const double increment = _passThroughReadIncrement(numSamples);
    // One pair of integer hops serves every hop of this call; the fractions advance once per call.
    const double s = d->synthesisHop + d->synthesisHopFraction;
    d->synthesisHopFraction = s - std::trunc(s);
    const int hopS = int(std::trunc(s));
    const double a = d->analysisHopFraction + d->analysisHop;
    d->analysisHopFraction = a - std::trunc(a);
    const int hopA = std::max(int(std::trunc(a)), 1);

    _resample(hopA, hopS, increment);
}

double TimeAndPitch::_passThroughReadIncrement(int numSamples)
{
    // At factor 1 the hops pass the resampled input through untouched, and the
    // output is the input itself, delayed by the latency, only while the
    // resampler reads on the input's sample grid at the nominal distance. A
    // correction leaves the read position off that grid, and the delay off by
    // up to several samples (what it resampled and the synthesis hops it made
    // need not add up to whole input samples), so steady in-tune notes would
    // come out as interpolated, shifted copies of the input. The read
    // position that restores the nominal delay is the next frame's output
    // offset plus the resampled samples it already holds, less this call's
    // input (appended, but not yet retrieved). Reading slightly faster or
    // slower glides there: the stream stays continuous (every frame still
    // holds the same resampled samples at the same output places) and the
    // pitch moves by at most kMaxRealignmentRate.
    if (_readIncrement != 1.0 || d->analysisHop != d->synthesisHop)
        return _readIncrement;
    const double aligned = double(_outWriteOffset + _samplesSinceHop - numSamples);
    const double offset = aligned - _readPosition;
    if (std::abs(offset) <= kRealignedWithin)
    {
        _readPosition = aligned; // the glide's last rounding residue
        return 1.0;
    }
    const double limit = kMaxRealignmentRate * numSamples;
    return 1.0 + std::clamp(offset, -limit, limit) / numSamples;
}

void TimeAndPitch::_resample(int hopA, int hopS, double increment)
{
    // Samples are read at p = _readPosition + k * increment (p < 0, relative to
    // the end of the input). Sample p interpolates around input index floor(p)
    // - 3 from the end, so its last tap is the newest sample when p is in [-1, 0).
    // All taps of this call come from one linear copy of the ring.
    const int firstIndex = int(std::floor(_readPosition));
    if (firstIndex >= 0)
        return;
    int base = firstIndex - 5;
    int span = -base;
    const int maxSpan = int(d->inputScratch.size());
    TESSERA_ASSERT(span <= maxSpan);
    if (span > maxSpan)
    {
        // More input than prepared for: the oldest samples do not fit the tap
        // copy, so reading starts at the oldest one whose taps all lie inside it.
        _readPosition = double(5 - maxSpan);
        base = -maxSpan;
        span = maxSpan;
    }

    const int C = _numChannels;
    const int capacity = int(d->resampledScratch.size()) / C;
    double p = _readPosition;
    while (p < 0.0)
    {
        // Resample up to `capacity` samples per channel into scratch, then append them hop by hop.
        const int produced =
            resamplePositions(p - double(base + 5), increment, -p, capacity, d->tapOffsets.data(), d->fractions.data());
        for (int c = 0; c < C; ++c)
        {
            d->resampleInputBuffer[size_t(c)].readBlock(base, span, d->inputScratch.data());
            resampleLagrange6(d->inputScratch.data(), d->tapOffsets.data(), d->fractions.data(), produced,
                              d->resampledScratch.data() + size_t(c) * size_t(capacity));
        }
        p += produced * increment;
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

    // The window sums are read into scratch that holds a few prepared blocks;
    // an oversized block is delivered in pieces that fit it.
    const int piece = int(d->resampledScratch.size());
    for (int done = 0; done < numSamples; done += piece)
        _retrieve(out, done, std::min(piece, numSamples - done));
    d->synthesisHop = d->targetSynthesisHop;
}

void TimeAndPitch::_retrieve(float* const* out, int offset, int numSamples)
{
    // The read position moves with the output buffers; the window sums are read at the same place.
    for (int c = 0; c < _numChannels; ++c)
    {
        auto& ring = d->outCircularBuffer[size_t(c)];
        ring.readAndClearBlock(0, numSamples, out[c] + offset);
    }
    float* windowSum = d->resampledScratch.data(); // free between feeds
    d->windowSumBuffer.readAndClearBlock(0, numSamples, windowSum);
    for (int c = 0; c < _numChannels; ++c)
    {
        float* o = out[c] + offset;
        for (int i = 0; i < numSamples; ++i)
        {
            const float H = windowSum[i];
            o[i] = o[i] * H / (H * H + 0.0625f);
        }
        d->outCircularBuffer[size_t(c)].advance(numSamples);
    }
    d->windowSumBuffer.advance(numSamples);
    _outWriteOffset -= numSamples;
    _availableOutputSamples -= numSamples;
}

void TimeAndPitch::_process_hop(int hopA, int hopS)
{
    const int N = _fftSize, C = _numChannels, B = _numBins, half = N / 2;
    const bool passThrough = d->analysisHop == d->synthesisHop;
    // The newest N samples go from the ring straight into the windowed frame.
    if (passThrough)
    {
        // Factor 1: analysis and synthesis windows only, no transform.
        const float* w2 = d->hannWindowSquared[0];
        for (int c = 0; c < C; ++c)
        {
            float* f = d->frame.getWritePtr(c);
            d->analysisInputBuffer[size_t(c)].forEachPart(-N, N,
                                                          [&](const float* part, int at, int count)
                                                          { fastpolar::multiplyInto(f + at, part, w2 + at, count); });
        }
    }
    else
    {
        ++_numTransformedHops;
        // Window, then rotate by N/2 so that the frame's centre is time 0 of the transform.
        const float* w = d->hannWindow[0];
        for (int c = 0; c < C; ++c)
        {
            float* f = d->frame.getWritePtr(c);
            d->analysisInputBuffer[size_t(c)].forEachPart(
                -N, N,
                [&](const float* part, int at, int count)
                {
                    forEachRotatedPiece(at, count, half,
                                        [&](int i, int rotated, int n)
                                        { fastpolar::multiplyInto(f + rotated, part + (i - at), w + i, n); });
                });
        }
        d->fft.forwardReal(d->frame, d->frameSpectrum);

        for (int c = 0; c < C; ++c)
            fastpolar::spectrumToMagnitudePhase(reinterpret_cast<const float*>(d->frameSpectrum[c]),
                                                d->magnitude.getWritePtr(c), d->analysisPhase.getWritePtr(c), B);

        _time_stretch_heap(hopA, hopS);

        for (int c = 0; c < C; ++c)
        {
            float* phase = d->synthesisPhase.getWritePtr(c);
            fastpolar::unwrapAndMagnitudePhaseToSpectrum(d->magnitude[c], phase,
                                                         reinterpret_cast<float*>(d->frameSpectrum.getWritePtr(c)), B);
        }
        d->fft.inverseReal(d->frameSpectrum, d->frame);
    }

    // Overlap-add. A frame may start before the read position (the synthesis
    // hops of a block can add up to less than the block); output there has been
    // delivered already, so that part is dropped instead of being left in the
    // ring to resurface one ring length later.
    const float gain = getOverlapAddGain();
    const int skip = std::min(std::max(-_outWriteOffset, 0), N);
    const int offset = _outWriteOffset + skip;
    const float* ws = d->synthesisWindow[0];
    for (int c = 0; c < C; ++c)
    {
        auto& ring = d->outCircularBuffer[size_t(c)];
        const float* f = d->frame[c];
        if (passThrough)
        {
            ring.writeAddBlockWithGain(offset, N - skip, f + skip, gain);
            continue;
        }
        // Rotated back and under the synthesis window (with the transform's 1/N) on the way into the ring.
        ring.forEachPart(offset, N - skip,
                         [&](float* part, int at, int count)
                         {
                             forEachRotatedPiece(
                                 skip + at, count, half,
                                 [&](int j, int rotated, int n)
                                 { fastpolar::multiplyAddInto(part + (j - skip - at), f + rotated, ws + j, gain, n); });
                         });
    }
    const float* w2 = d->hannWindowSquared[0] + skip;
    d->windowSumBuffer.writeAddBlockWithGain(offset, N - skip, w2, gain);

    _outWriteOffset += hopS;
    _availableOutputSamples += hopS;
    TESSERA_ASSERT(_availableOutputSamples <= d->outCircularBuffer[0].getAllocatedSize());
}

void TimeAndPitch::_time_stretch_heap(int hopA, int hopS)
{
    // Channel 0's magnitudes order the reconstruction; the other channels follow its decisions.
    const int C = _numChannels;
    d->phases.process(d->magnitude[0], d->analysisPhase[0], d->lastAnalysisPhase[0], d->synthesisPhase.getWritePtr(0),
                      hopA, hopS);
    for (int c = 1; c < C; ++c)
        d->phases.replay(d->analysisPhase[c], d->lastAnalysisPhase[c], d->synthesisPhase.getWritePtr(c));

    // This frame's analysis phases become the previous ones; the next frame overwrites the others.
    std::swap(d->analysisPhase, d->lastAnalysisPhase);
}

} // namespace tessera::audio
