#include "PlaybackEngine/DspProcessors/DeEsserProcessor.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessera::dspprocessors
{

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int numDetectionSections = 4;

// Longest look-ahead the parameter allows; the delay line is sized for it in setFormat.
constexpr double maxLookAheadSeconds = 0.04;

// Highest shelf corner as a fraction of the rate: just below Nyquist, where the
// design still has poles well inside the unit circle.
constexpr double maxShelfCornerOfRate = 0.49;

// Damping of section k of an 8th-order Butterworth response: cos((2k + 1) pi / 16).
double butterworthDamping(int k)
{
    return std::cos((2.0 * k + 1.0) * pi / 16.0);
}

// Poles of one section placed like the analog prototype's (matched z-transform).
// zeta < 1 always holds for the Butterworth dampings, so the poles are complex.
void matchedPoles(double nu, double zeta, double& a1, double& a2)
{
    const double w = 2.0 * pi * nu;
    const double r = std::exp(-2.0 * pi * nu * zeta);
    const double c = std::cos(std::sqrt(1.0 - zeta * zeta) * w);
    a1 = -2.0 * r * c;
    a2 = r * r;
}

// High-pass section with a double zero at DC, scaled so that its gain at Nyquist
// follows the analog section.
audio::IirBiquadFilter::Coeffs<double> detectionHighPass(double freqHz, double sampleRate, int k)
{
    const double nu = std::min(freqHz / sampleRate, 0.5);
    const double zeta = butterworthDamping(k);
    const double q = 0.5 / zeta;
    audio::IirBiquadFilter::Coeffs<double> c;
    matchedPoles(nu, zeta, c.a1, c.a2);
    c.b0 = (1.0 - c.a1 + c.a2) / (4.0 * std::sqrt((1.0 - nu * nu) * (1.0 - nu * nu) + nu * nu / (q * q)));
    c.b1 = -2.0 * c.b0;
    c.b2 = c.b0;
    return c;
}

// Low-pass section with a first-order numerator chosen so that the digital
// magnitude matches the analog one at DC and in its mid-band.
audio::IirBiquadFilter::Coeffs<double> detectionLowPass(double freqHz, double sampleRate, int k)
{
    const double nu = std::min(freqHz / sampleRate, 0.5);
    const double zeta = butterworthDamping(k);
    const double q = 0.5 / zeta;
    const double w = 2.0 * pi * nu;
    audio::IirBiquadFilter::Coeffs<double> c;
    matchedPoles(nu, zeta, c.a1, c.a2);
    const double phi0 = 0.5 + 0.5 * std::cos(w);
    const double phi1 = 0.5 - 0.5 * std::cos(w);
    const double s0 = 1.0 + c.a1 + c.a2;
    const double s1 = 1.0 - c.a1 + c.a2;
    const double bigB1 = (q * q * (s0 * s0 * phi0 + (s1 * s1 - 16.0 * phi0 * c.a2) * phi1) - s0 * s0 * phi0) / phi1;
    c.b0 = 0.5 * (std::sqrt(std::max(bigB1, 0.0)) + s0);
    c.b1 = s0 - c.b0;
    c.b2 = 0.0;
    return c;
}

// Peak follower: jumps towards a rising input with `attack`, decays with `release`.
float followEnvelope(const float* x, int n, float envelope, float attack, float release)
{
    for (int i = 0; i < n; ++i)
    {
        const float v = std::fabs(x[i]);
        const float k = v > envelope ? attack : release;
        envelope = v + (envelope - v) * k;
    }
    return envelope;
}
} // namespace

DeEsserProcessor::DeEsserProcessor()
{
    parameters = {
        {"Reduction", 0.0f, 60.0f, 0.0f, flagMeter | flagSquared},
        {"FreqLow", 100.0f, 25000.0f, 3500.0f, flagLogarithmic},
        {"FreqHigh", 100.0f, 25000.0f, 9000.0f, flagLogarithmic},
        {"ListenDetection", 0.0f, 1.0f, 0.0f, flagSwitch},
        {"Threshold", -120.0f, 0.0f, -40.0f, 0},
        {"Strength", 0.5f, 8.0f, 1.0f, flagLogarithmic},
        {"MaxReduction", 0.0f, 60.0f, 12.0f, flagCubed},
        {"Attack", 1.0f, 50.0f, 1.5f, flagCubed},
        {"LookAhead", 0.0f, 40.0f, 2.0f, 0},
    };
    designScratch.resize(numDetectionSections);

    parameterChanged(paramAttack, 1.5f);
    parameterChanged(paramFreqLow, 3500.0f);
    parameterChanged(paramFreqHigh, 9000.0f);
    reset();
}

DeEsserProcessor::~DeEsserProcessor() = default;

void DeEsserProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = _lookAheadSamples();
    processingInfoStruct->tempoSynced = false;
}

bool DeEsserProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    if (numInputChannels_ != numOutputChannels_ || numInputChannels_ < 1 || numInputChannels_ > 2)
        return false;
    // Every coefficient divides by the rate; a rate that is not positive would
    // fill the filters with NaN, an absurd one size the look-ahead in gigabytes.
    if (!isSupportedSampleRate(sampleRate_))
        return false;

    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);

    // Grow the rings once for the longest look-ahead, so that moving the
    // LookAhead parameter while playing never allocates. Going through the
    // largest delay and back leaves the current delay in place.
    const int currentDelay = lookAheadDelay.getDelaySamples();
    lookAheadDelay.setDelaySamples(static_cast<int>(sampleRate * maxLookAheadSeconds + 0.5));
    lookAheadDelay.setDelaySamples(currentDelay);

    detectionSignal.ensureDimensions(1, maxBlockSize);

    // Coefficients for the new rate; these still glide with the previous
    // lengths, the chain's reset after setup ends the glides.
    parameterChanged(paramAttack, parameters[paramAttack].value);
    parameterChanged(paramFreqLow, parameters[paramFreqLow].value);
    parameterChanged(paramFreqHigh, parameters[paramFreqHigh].value);

    const int bandInterpolation = static_cast<int>(0.05 * sampleRate);
    highPassCascade.setInterpolationLength(bandInterpolation);
    lowPassCascade.setInterpolationLength(bandInterpolation);
    shelfFilter.interpolationLength = static_cast<int>(sampleRate * 0.001);
    return true;
}

void DeEsserProcessor::reset()
{
    envelope = 0.0f;
    highPassCascade.reset();
    lowPassCascade.reset();
    // A NaN or Inf block leaves a non-finite shelf design behind; resetting onto
    // it would keep the output NaN for good. Start from a flat shelf instead.
    const Coeffs& shelf = shelfFilter.target;
    if (!std::isfinite(shelf.b0) || !std::isfinite(shelf.b1) || !std::isfinite(shelf.b2) || !std::isfinite(shelf.a1) ||
        !std::isfinite(shelf.a2))
        shelfFilter.retarget(Coeffs{});
    shelfFilter.reset();
    if (!std::isfinite(parameters[paramReduction].value))
        parameters[paramReduction].value = 0.0f;

    // The delay line clears itself whenever its length changes; a round trip
    // through 0 clears it and rewinds its rings without touching their size.
    const int delay = lookAheadDelay.getDelaySamples();
    if (delay != 0)
    {
        lookAheadDelay.setDelaySamples(0);
        lookAheadDelay.setDelaySamples(delay);
    }
    updateCounter = 0;
}

void DeEsserProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 1)
        return;

    // 1. Mono detection signal.
    detectionSignal.ensureDimensions(1, numSamples);
    float* detection = detectionSignal.getWritePtr(0);
    if (numInputChannels == 1)
    {
        std::memcpy(detection, channels[0], sizeof(float) * static_cast<size_t>(numSamples));
    }
    else
    {
        const float* left = channels[0];
        const float* right = channels[1];
        for (int i = 0; i < numSamples; ++i)
            detection[i] = 0.5f * (left[i] + right[i]);
    }

    // 2. Band-limit it to the sibilance band.
    float* detectionChannels[1] = {detection};
    highPassCascade.process(detectionChannels, 1, numSamples);
    lowPassCascade.process(detectionChannels, 1, numSamples);

    // 3. Listen mode: the user hears what the detector hears.
    const bool listen = parameters[paramListenDetection].value > 0.0f;
    if (listen)
        for (int c = 0; c < numOutputChannels; ++c)
            std::memcpy(channels[c], detection, sizeof(float) * static_cast<size_t>(numSamples));

    // 4. Look-ahead: the audio lags the detector, so the cut lands before the sibilant does.
    lookAheadDelay.setDelaySamples(_lookAheadSamples());
    lookAheadDelay.processBlock(channels, numOutputChannels, numSamples);

    // 5. Envelope, gain updates on the 32-sample schedule, shelf. The envelope
    // is only looked at on update samples, so it is followed in runs between
    // them and the shelf filters each run as one block (its ramp advances one
    // step per sample either way).
    const int shelfChannels = numOutputChannels == 1 ? 1 : 2;
    float maxReduction = -1.0f;
    const auto shelfRun = [&](int start, int length)
    {
        if (listen || length < 1)
            return;
        float* run[2] = {channels[0] + start, shelfChannels > 1 ? channels[1] + start : nullptr};
        shelfFilter.process(run, shelfChannels, length);
    };

    // Samples before the first update of this block.
    const int lead =
        std::min(numSamples, (gainUpdateInterval - updateCounter % gainUpdateInterval) % gainUpdateInterval);
    envelope = followEnvelope(detection, lead, envelope, attackCoeff, releaseCoeff);
    shelfRun(0, lead);

    for (int start = lead; start < numSamples; start += gainUpdateInterval)
    {
        const int end = std::min(numSamples, start + gainUpdateInterval);
        envelope = followEnvelope(detection + start, 1, envelope, attackCoeff, releaseCoeff);
        maxReduction = std::max(maxReduction, _updateGain());
        envelope = followEnvelope(detection + start + 1, end - start - 1, envelope, attackCoeff, releaseCoeff);
        shelfRun(start, end - start);
    }

    // 6. Keep the schedule running across blocks; meter only when an update happened.
    updateCounter = (updateCounter + numSamples) % gainUpdateInterval;
    if (maxReduction > -1.0f)
        parameters[paramReduction].value = maxReduction;
}

void DeEsserProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case paramAttack: _updateDetectorCoefficients(value); break;
    case paramFreqLow:
    case paramFreqHigh: _designDetectionFilters(); break;
    default: break;
    }
}

float DeEsserProcessor::levelDb(float envelope)
{
    if (envelope == 0.0f)
        return -200.0f;
    return std::max(20.0f * std::log10(envelope), -200.0f);
}

float DeEsserProcessor::reductionDb(float levelDb, float threshold, float strength, float maxReduction)
{
    // The knee's width scales with maxReduction: without a range to reduce
    // (or without a slope) there is nothing to compute, and the formula would
    // divide by zero at the threshold.
    if (!(maxReduction > 0.0f) || !(strength > 0.0f))
        return 0.0f;
    constexpr float halfSqrtPi = 0.886226925452758f;
    const float m = maxReduction;
    const float s = strength;
    return (m / 2.0f) * (1.0f + std::erf(2.0f * (levelDb - m / (2.0f * s) - threshold) * (s * halfSqrtPi) / m));
}

int DeEsserProcessor::_lookAheadSamples() const
{
    return static_cast<int>(parameters[paramLookAhead].value * 0.001 * sampleRate + 0.5);
}

void DeEsserProcessor::_updateDetectorCoefficients(float attackMs)
{
    // Attack time constant A - 1 ms (instant at the minimum of 1 ms), release 10 A - 1 ms.
    const float attackSeconds = 0.001f * attackMs - 0.001f;
    const float releaseSeconds = 0.01f * attackMs - 0.001f;
    attackCoeff = attackSeconds > 0.0f ? static_cast<float>(std::exp(-1.0 / (attackSeconds * sampleRate))) : 0.0f;
    releaseCoeff = releaseSeconds > 0.0f ? static_cast<float>(std::exp(-1.0 / (releaseSeconds * sampleRate))) : 0.0f;
}

void DeEsserProcessor::_designDetectionFilters()
{
    const Processor::Parameter& freqLow = parameters[paramFreqLow];
    const Processor::Parameter& freqHigh = parameters[paramFreqHigh];

    // At the ends of the range a band edge is switched off: pass-through
    // sections (default Coeffs), which glide in like any other target.
    for (int k = 0; k < numDetectionSections; ++k)
        designScratch[size_t(k)] =
            freqLow.value > freqLow.minValue ? detectionHighPass(freqLow.value, sampleRate, k) : Coeffs{};
    highPassCascade.setTargetCoefficients(designScratch);

    for (int k = 0; k < numDetectionSections; ++k)
        designScratch[size_t(k)] =
            freqHigh.value < freqHigh.maxValue ? detectionLowPass(freqHigh.value, sampleRate, k) : Coeffs{};
    lowPassCascade.setTargetCoefficients(designScratch);

    // The shelf corner sits at half of FreqLow, held below the Nyquist
    // frequency: beyond it the shelf's poles leave the unit circle. Its sine
    // and cosine only change with it.
    const double corner = std::min(0.5 * double(freqLow.value), maxShelfCornerOfRate * sampleRate);
    const double w = 2.0 * pi * corner / sampleRate;
    shelfCos = std::cos(w);
    shelfSin = std::sin(w);
}

float DeEsserProcessor::_updateGain()
{
    const float reduction = reductionDb(levelDb(envelope), parameters[paramThreshold].value,
                                        parameters[paramStrength].value, parameters[paramMaxReduction].value);
    const float gain = std::pow(10.0f, -0.05f * reduction);

    // High shelf, slope 1 (Q = 1/sqrt 2): unity at DC, `gain` towards Nyquist.
    const double a = std::sqrt(static_cast<double>(gain));
    const double c = shelfCos;
    const double beta = std::sqrt(2.0) * std::sqrt(a) * shelfSin;
    const double a0 = (a + 1.0) - (a - 1.0) * c + beta;
    Coeffs shelf;
    shelf.b0 = a * ((a + 1.0) + (a - 1.0) * c + beta) / a0;
    shelf.b1 = -2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0;
    shelf.b2 = a * ((a + 1.0) + (a - 1.0) * c - beta) / a0;
    shelf.a1 = 2.0 * ((a - 1.0) - (a + 1.0) * c) / a0;
    shelf.a2 = ((a + 1.0) - (a - 1.0) * c - beta) / a0;
    shelfFilter.retarget(shelf);
    return reduction;
}

} // namespace tessera::dspprocessors
