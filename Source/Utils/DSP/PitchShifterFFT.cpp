#include "Utils/DSP/PitchShifterFFT.h"

#include "Utils/DSP/FastPolar.h"

#include <algorithm>
#include <cmath>

namespace tessera::audio
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float piF = 3.14159265f;
constexpr float twoPiF = 6.28318531f;
} // namespace

void PitchShifterFFT::prepare(double sampleRate)
{
    fftSize = fftSizeDefault;
    numBins = fftSize / 2 + 1;
    overlap = overlapDefault;
    hopSize = fftSize / overlap;
    binWidthHz = sampleRate / fftSize;
    expectedPhaseAdvance = twoPi * hopSize / fftSize;

    inputRing.ensureSize(fftSize);
    outputRing.ensureSize(fftSize);

    frame.ensureDimensions(1, fftSize);
    spectrum.ensureDimensions(1, numBins);
    for (Signal32* s :
         {&magnitude, &trueFrequency, &shiftedMagnitude, &shiftedFrequency, &lastPhase, &phase, &synthesisPhase})
        s->ensureDimensions(1, numBins);
    sourceBin.assign(size_t(numBins), -1);
    targetBin.assign(size_t(numBins), -1);
    regionPeak.assign(size_t(numBins), -1);
    peakBefore.assign(size_t(numBins), -1);
    peakFlags.assign(size_t(numBins), 0.0f);
    expectedAdvance.resize(size_t(numBins));
    binIndex.resize(size_t(numBins));
    for (int32_t k = 0; k < numBins; ++k)
    {
        expectedAdvance[size_t(k)] = float(std::fmod(k * expectedPhaseAdvance, twoPi));
        binIndex[size_t(k)] = float(k);
    }

    // Periodic Hann. Analysis and synthesis both window, so overlapped frames
    // add up to sum(w^2) = 3 overlap / 8; the synthesis window divides that
    // out together with the inverse transform's factor N, for unity gain.
    window.ensureDimensions(1, fftSize);
    synthesisWindow.ensureDimensions(1, fftSize);
    float* w = window.getWritePtr(0);
    float* ws = synthesisWindow.getWritePtr(0);
    const double synthesisGain = 1.0 / (double(fftSize) * 3.0 * overlap / 8.0);
    for (int32_t i = 0; i < fftSize; ++i)
    {
        const double v = 0.5 - 0.5 * std::cos(twoPi * i / fftSize);
        w[i] = float(v);
        ws[i] = float(v * synthesisGain);
    }

    // Plans the transform here rather than on the first audio block. The
    // peak locking turns last-bit differences between FFT plans into
    // audible ones in noisy passages; the library's plans are the same in
    // every process (embedded wisdom or the planner's estimate, never a
    // measurement at load time), so renders repeat bit for bit.
    if (fft.getSize() != fftSize)
        fft.allocate(fftSize);
    std::fill_n(frame.getWritePtr(0), fftSize, 0.0f);
    fft.forwardReal(frame, spectrum);
    reset();
}

void PitchShifterFFT::reset()
{
    if (lastPhase.getNumOfDataPoints() > 0)
    {
        std::fill_n(lastPhase.getWritePtr(0), numBins, 0.0f);
        std::fill_n(synthesisPhase.getWritePtr(0), numBins, 0.0f);
    }
    hopCounter = 0;
    inputRing.clearAll();
    outputRing.clearAll();
}

void PitchShifterFFT::process(float* samples, int n, float factor)
{
    if (samples == nullptr || n < 1 || inputRing.getAllocatedSize() < fftSize)
        return;
    if (!(factor > 0.0f) || !std::isfinite(factor))
        factor = 1.0f;

    int done = 0;
    while (done < n)
    {
        const int m = std::min(n - done, hopSize - hopCounter);
        inputRing.writeBlock(0, m, samples + done);
        inputRing.advance(m);
        outputRing.readBlock(hopCounter - hopSize, m, samples + done);
        hopCounter += m;
        done += m;
        if (hopCounter == hopSize)
        {
            hopCounter = 0;
            _analyse();
            _shiftBins(factor);
            _accumulatePhases();
            _lockPhasesToPeaks();
            _resynthesise();
        }
    }
}

void PitchShifterFFT::_analyse()
{
    // The newest N samples, windowed: magnitudes and phases.
    float* x = frame.getWritePtr(0);
    inputRing.readBlock(-fftSize, fftSize, x);
    const float* w = window[0];
    for (int32_t i = 0; i < fftSize; ++i)
        x[i] *= w[i];
    fft.forwardReal(frame, spectrum);
    fastpolar::spectrumToMagnitudePhase(reinterpret_cast<const float*>(spectrum[0]), magnitude.getWritePtr(0),
                                        phase.getWritePtr(0), numBins);

    // True frequency of each bin from its phase advance beyond the expected one.
    const float* ph = phase[0];
    float* last = lastPhase.getWritePtr(0);
    float* freq = trueFrequency.getWritePtr(0);
    const float* expected = expectedAdvance.data();
    const float* index = binIndex.data();
    const float cyclesPerRadian = float(overlap / twoPi);
    const float hz = float(binWidthHz);
    const auto binFrequency = [&](auto phaseNow, auto phaseBefore, auto expectedNow, auto k)
    {
        using V = decltype(phaseNow);
        auto delta = phaseNow - phaseBefore - expectedNow;
        delta = delta - V(twoPiF) * simd::rint(delta * V(1.0f / twoPiF));
        return (delta * V(cyclesPerRadian) + k) * V(hz);
    };
    int32_t k = 0;
    for (; k + 4 <= numBins; k += 4)
    {
        using V = simd::float_x4;
        binFrequency(V::load(ph + k), V::load(last + k), V::load(expected + k), V::load(index + k)).store(freq + k);
    }
    for (; k < numBins; ++k)
        freq[k] = binFrequency(ph[k], last[k], expected[k], index[k]);
    std::copy_n(ph, numBins, last);
}

void PitchShifterFFT::_shiftBins(float factor)
{
    const int32_t bins = numBins;
    const float* mag = magnitude[0];
    const float* freq = trueFrequency[0];
    float* shiftedMag = shiftedMagnitude.getWritePtr(0);
    float* shiftedFreq = shiftedFrequency.getWritePtr(0);
    int32_t* source = sourceBin.data();
    int32_t* target = targetBin.data();
    std::fill_n(shiftedMag, bins, 0.0f);
    std::fill_n(shiftedFreq, bins, 0.0f);
    std::fill_n(source, bins, -1);
    std::fill_n(target, bins, -1);

    // Each bin moves to the target nearest to its scaled index; bins whose
    // target would reach the last bin are dropped. Below 1 the scaled indices
    // crowd together and now and then two sources land on one target: their
    // magnitudes combine by power, which keeps the partial's level (a plain
    // sum adds up to 1.5 dB) and the frequency is the later one's.
    int32_t reached = 0;
    for (int32_t k = 0; k < bins; ++k)
    {
        const int32_t j = int32_t(float(k) * factor + 0.5f);
        if (j >= bins)
            break;
        shiftedMag[j] = source[j] < 0 ? mag[k] : std::sqrt(shiftedMag[j] * shiftedMag[j] + mag[k] * mag[k]);
        shiftedFreq[j] = freq[k] * factor;
        source[j] = k;
        target[k] = j;
        reached = j;
    }

    // Above 1 they spread apart and skip a target now and then. A hole in a
    // partial's lobe would cost it up to 5 dB, so a skipped target reads the
    // analysed spectrum at its unscaled position instead.
    for (int32_t j = 1; j < reached; ++j)
    {
        if (source[j] >= 0)
            continue;
        const float position = float(j) / factor;
        const int32_t below = std::min(int32_t(position), bins - 2);
        const float fraction = position - float(below);
        shiftedMag[j] = mag[below] + (mag[below + 1] - mag[below]) * fraction;
        source[j] = fraction < 0.5f ? below : below + 1;
        shiftedFreq[j] = freq[source[j]] * factor;
    }
}

void PitchShifterFFT::_accumulatePhases()
{
    // Each bin's phase advances by one hop at its shifted frequency.
    const float* shiftedFreq = shiftedFrequency[0];
    float* synth = synthesisPhase.getWritePtr(0);
    const float radiansPerHz = float(twoPi * hopSize / (binWidthHz * fftSize));
    for (int32_t k = 0; k < numBins; ++k)
        synth[k] += shiftedFreq[k] * radiansPerHz;
}

void PitchShifterFFT::_lockPhasesToPeaks()
{
    // The bins around each spectral peak take the peak's accumulated phase
    // plus their analysed phase distance to it. Free-running accumulators
    // would leave the bins of a partial that begins after silence, or after
    // another note, at whatever relative phases they reached, and the partial
    // several dB low. Peaks and their regions are found in the analysed
    // spectrum, where no moved bin distorts them.
    const int32_t bins = numBins;
    const float* mag = magnitude[0];
    const float* ph = phase[0];
    const int32_t* source = sourceBin.data();
    const int32_t* target = targetBin.data();
    int32_t* peakOf = regionPeak.data();
    float* synth = synthesisPhase.getWritePtr(0);

    // A bin belongs to the nearer of the peaks before and after it (the lower
    // one on a tie): the region of a peak ends halfway to the next one.
    int32_t* before = peakBefore.data();
    // Peak flags four bins at a time, then the running peak without branches:
    // in noise every third bin is a peak, at random, and branches mispredict.
    float* flag = peakFlags.data();
    int32_t k = 1;
    for (; k + 5 <= bins; k += 4)
    {
        using V = simd::float_x4;
        const V m = V::load(mag + k);
        simd::select(m > V::load(mag + k - 1), simd::select(m >= V::load(mag + k + 1), V(1.0f), V(0.0f)), V(0.0f))
            .store(flag + k);
    }
    for (; k + 1 < bins; ++k)
        flag[k] = mag[k] > mag[k - 1] && mag[k] >= mag[k + 1] ? 1.0f : 0.0f;
    int32_t last = -1;
    before[0] = -1;
    for (k = 1; k + 1 < bins; ++k)
    {
        const int32_t isPeak = int32_t(flag[k]);
        last = isPeak * k + (1 - isPeak) * last;
        before[k] = last;
    }
    before[bins - 1] = last;
    if (last < 0)
        return; // nothing to lock to: every accumulator runs free
    int32_t next = -1;
    for (int32_t k = bins - 1; k >= 0; --k)
    {
        next = before[k] == k ? k : next;
        const int32_t previous = before[k];
        peakOf[k] = previous < 0 || (next >= 0 && k - previous > next - k) ? next : previous;
    }

    // Around a Hann-windowed peak the bins alternate in sign, counted in
    // target bins, not source bins.
    for (int32_t j = 0; j < bins; ++j)
    {
        const int32_t k = source[j];
        if (k < 0)
            continue;
        const int32_t peak = peakOf[k];
        const int32_t peakTarget = target[peak];
        if (peakTarget < 0 || peakTarget == j)
            continue;
        synth[j] = synth[peakTarget] + (ph[k] - ph[peak]) + piF * float((j - peakTarget) - (k - peak));
    }
}

void PitchShifterFFT::_resynthesise()
{
    // The head of the frame adds onto what earlier frames left, its last hop
    // lands on samples no frame has reached yet.
    // The conversion also brings every accumulated phase back to [-pi, pi].
    fastpolar::unwrapAndMagnitudePhaseToSpectrum(shiftedMagnitude[0], synthesisPhase.getWritePtr(0),
                                                 reinterpret_cast<float*>(spectrum.getWritePtr(0)), numBins);
    fft.inverseReal(spectrum, frame);
    float* x = frame.getWritePtr(0);
    const float* ws = synthesisWindow[0];
    for (int32_t i = 0; i < fftSize; ++i)
        x[i] *= ws[i];
    outputRing.writeAddBlock(0, fftSize - hopSize, x);
    outputRing.writeBlock(fftSize - hopSize, hopSize, x + (fftSize - hopSize));
    outputRing.advance(hopSize);
}

} // namespace tessera::audio
