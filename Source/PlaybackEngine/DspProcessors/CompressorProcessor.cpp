/*
 * Implements a feed-forward compressor that runs, per chunk, input gain, optional 2x half-band
 * oversampling, a mono side chain, a sliding fixed-point RMS and a two-section band-pass, then per
 * sample an envelope, soft-knee gain and look-ahead delay, followed by decimation and output gain.
 * setFormat must run before process: it sizes the look-ahead ring, the RMS ring and the work
 * buffers for the largest settings, so process only reuses them. parameterChanged turns values
 * into ramp targets, envelope coefficients and filter designs, all computed at the working rate,
 * oversampling × sampleRate. process splits long blocks into maxBlockSize chunks and stores the
 * largest reduction in the meter parameter.
 */
#include "PlaybackEngine/DspProcessors/CompressorProcessor.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessera::dspprocessors
{

namespace
{
constexpr double pi = 3.14159265358979323846;
// Upper limits of the LookAhead (40 ms) and RmsWindowMs (80 ms) parameters and of the Oversample
// switch; setFormat sizes the rings for them.
constexpr double maxLookAheadSeconds = 0.04;
constexpr double maxRmsWindowSeconds = 0.08;
constexpr int maxOversampling = 2;

// Squares are stored as integers scaled by 2^47 / window, so the running sum
// never drifts. Capping a square at 2^14 (+42 dBFS) keeps the sum of a whole
// window below 2^61, and catches NaN and Inf.
constexpr double rmsFixedPoint = 140737488355328.0; // 2^47
constexpr float maxRmsSquare = 16384.0f;

constexpr float dbPerNeper = 8.685889638065037f;    // 20 / ln 10
constexpr float nepersPerDb = 0.11512925464970229f; // ln 10 / 20

// Smallest power of two not below n, and 1 for n ≤ 1; e.g. 3841 gives 4096. Ring indices wrap with
// size - 1 as a mask, which only works for a power of two.
int nextPowerOfTwo(int n)
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// Band-pass section with a zero at DC, poles from the analog prototype and the
// analog magnitude matched at the centre.
audio::IirBiquadFilter::Coeffs<double> sideChainBandPass(double lo, double hi, double rate)
{
    // The centre is the geometric mean of the edges and Q is centre over bandwidth: lo 100 Hz and
    // hi 1000 Hz give f0 316.2 Hz, q 0.351 and zeta 1.42, so the cosh branch (real poles) is
    // taken. fabs makes swapped edges design the same band.
    const double f0 = std::sqrt(lo * hi);
    const double q = f0 / std::fabs(lo - hi);
    const double zeta = 0.5 / q;
    // The position is clamped at 0.5, so a centre above Nyquist is designed at Nyquist.
    const double nu = std::min(f0 / rate, 0.5);
    const double w = 2.0 * pi * nu;
    const double r = std::exp(-2.0 * pi * zeta * nu);
    const double c =
        zeta > 1.0 ? std::cosh(std::sqrt(zeta * zeta - 1.0) * w) : std::cos(std::sqrt(1.0 - zeta * zeta) * w);
    audio::IirBiquadFilter::Coeffs<double> k;
    k.a1 = -2.0 * r * c;
    k.a2 = r * r;
    const double p = nu * (1.0 - k.a1 + k.a2) / (q * std::sqrt(nu * nu / (q * q) + (1.0 - nu * nu) * (1.0 - nu * nu)));
    const double d = 2.0 * (1.0 + k.a1 + k.a2) / (w * q);
    // b0 + b1 + b2 = (p + d)/4 - p/2 + (p - d)/4 = 0, which places the zero at DC.
    k.b0 = (p + d) / 4.0;
    k.b1 = -p / 2.0;
    k.b2 = (p - d) / 4.0;
    return k;
}

bool isPassThrough(const audio::IirBiquadFilter::DF1Processor<double>& section)
{
    const audio::IirBiquadFilter::Coeffs<double> through{};
    return section.samplesRemaining == 0 && section.current == through && section.target == through;
}
} // namespace

CompressorProcessor::CompressorProcessor()
{
    // Entries follow ParameterIndex, since every lookup indexes parameters by it.
    parameters = {
        {"GainReduction", 0.0f, 60.0f, 0.0f, flagMeter | flagSquared},
        {"InputGain", -40.0f, 40.0f, 0.0f, 0},
        {"OutputGain", -40.0f, 40.0f, 0.0f, 0},
        {"Attack", 0.0f, 200.0f, 10.0f, flagSquared},
        {"Release", 0.0f, 5000.0f, 100.0f, flagFourthPower},
        {"Ratio", 1.0f, 100.0f, 4.0f, flagLogarithmic},
        {"Threshold", -60.0f, 20.0f, -40.0f, 0},
        {"Softknee", 0.0f, 40.0f, 6.0f, flagSquared},
        {"SCLowCut", 10.0f, 25000.0f, 10.0f, flagLogarithmic},
        {"SCHighCut", 10.0f, 25000.0f, 25000.0f, flagLogarithmic},
        {"RmsWindowMs", 0.0f, 80.0f, 0.0f, 0},
        {"LookAhead", 0.0f, 40.0f, 0.0f, 0},
        {"Oversample", 0.0f, 1.0f, 0.0f, flagSwitch},
    };

    // Until setFormat grows it, the ring holds the initial 512-sample window; rmsPending = 512
    // makes the first 512 samples subtract rmsFill (0) instead of ring entries.
    rmsRing.assign(size_t(rmsWindow), 0);
    rmsMask = rmsWindow - 1;
    rmsScale = rmsFixedPoint / rmsWindow;

    // The rate is not yet known here; setFormat runs the rate-dependent updates again.
    for (int index : {paramInputGain, paramOutputGain, paramOversample, paramAttack, paramRelease, paramSCLowCut,
                      paramSCHighCut, paramOversample})
        parameterChanged(index, parameters[size_t(index)].value);
    reset();
}

CompressorProcessor::~CompressorProcessor() = default;

void CompressorProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    // Latency is the look-ahead at the base rate, e.g. 5 ms at 48 kHz gives 240 samples, even when
    // oversampling doubles the internal delay count.
    processingInfoStruct->latencySamples = _lookAheadBaseSamples();
    processingInfoStruct->tempoSynced = false;
}

bool CompressorProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_,
                                    int maxBlockSize_)
{
    // Only mono or stereo with equal input and output counts is accepted: audio is processed in
    // place and the side chain reads the second channel for stereo.
    if (numInputChannels_ != numOutputChannels_ || numInputChannels_ < 1 || numInputChannels_ > 2)
        return false;
    if (!isSupportedSampleRate(sampleRate_) || maxBlockSize_ < 1)
        return false;

    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);

    // The longest look-ahead at the oversampled rate must fit strictly inside
    // the ring, or a ring exactly as long as the delay would return the sample
    // just written instead of the delayed one.
    const int maxDelay = maxOversampling * static_cast<int>(maxLookAheadSeconds * sampleRate + 0.5);
    const int ringSize = nextPowerOfTwo(maxDelay + 1);
    // Rings only grow: at 48 kHz the delay is 2 × 1920 = 3840 and the ring 4096; a lower rate
    // later keeps the larger rings and their write position.
    if (int(lookAheadRings[0].size()) < ringSize)
    {
        for (auto& ring : lookAheadRings)
            ring.assign(size_t(ringSize), 0.0f);
        lookAheadMask = ringSize - 1;
        lookAheadWriteIndex = 0;
    }

    // The RMS ring holds the longest window at this rate, so moving the window
    // while playing never allocates.
    _resizeRmsRing(static_cast<int>(maxRmsWindowSeconds * maxOversampling * sampleRate) + 1);

    // Buffers hold one chunk at the oversampled rate; process never passes _processChunk more than
    // maxBlockSize samples.
    sideChain.ensureDimensions(1, maxOversampling * maxBlockSize);
    workSignal.ensureDimensions(2, maxOversampling * maxBlockSize);

    // Gain glides take 50 ms at the base rate, at least one sample.
    const double gainRampLength = std::max(static_cast<int>(sampleRate * 0.05), 1);
    inputGain.length = gainRampLength;
    outputGain.length = gainRampLength;

    // Gains, envelope coefficients and the side-chain design depend on the rate, so they are
    // recomputed for it.
    for (int index : {paramInputGain, paramOutputGain, paramAttack, paramRelease, paramSCLowCut, paramSCHighCut})
        parameterChanged(index, parameters[size_t(index)].value);
    _updateInterpolationLengths();
    return true;
}

void CompressorProcessor::reset()
{
    // Clears filter, oversampler and delay state and ends every glide at its target, so the next
    // block starts without history.
    envelope = 0.0f;
    for (auto& section : sideChainFilters)
        section.reset();
    for (int c = 0; c < 2; ++c)
    {
        upsamplers[c].reset();
        downsamplers[c].reset();
        std::fill(lookAheadRings[c].begin(), lookAheadRings[c].end(), 0.0f);
    }
    lookAheadWriteIndex = 0;
    for (audio::LinearRamp* ramp : {&inputGain, &outputGain, &slope, &threshold})
        ramp->jumpToTarget();
    if (!std::isfinite(parameters[paramGainReduction].value))
        parameters[paramGainReduction].value = 0.0f;
}

void CompressorProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    // dB to linear gain, 10^(dB/20): -6 dB gives 0.501.
    case paramInputGain: inputGain.setTarget(std::pow(10.0f, 0.05f * value)); break;
    case paramOutputGain: outputGain.setTarget(std::pow(10.0f, 0.05f * value)); break;
    case paramAttack:
    case paramRelease:
    {
        const float seconds = value * 0.001f;
        // One-pole coefficient exp(-1/(time × working rate)): 10 ms at 48 kHz without oversampling
        // gives exp(-1/480) ≈ 0.9979. A time of 0 gives 0, so the envelope follows the input at
        // once.
        const float coeff =
            seconds > 0.0f ? static_cast<float>(std::exp(-1.0 / (oversampling * seconds * sampleRate))) : 0.0f;
        (index == paramAttack ? attackCoeff : releaseCoeff) = coeff;
        break;
    }
    case paramSCLowCut:
    case paramSCHighCut: _designSideChain(); break;
    case paramOversample:
        // Coefficients and filter designs use the working rate, so switching oversampling
        // recomputes them; the recursive calls name only other indices, so they end there.
        oversampling = value > 0.0f ? 2 : 1;
        for (int i : {paramAttack, paramRelease, paramSCLowCut, paramSCHighCut})
            parameterChanged(i, parameters[size_t(i)].value);
        _updateInterpolationLengths();
        break;
    default: break;
    }
}

float CompressorProcessor::gainComputerDb(float levelDb, float thresholdDb, float slope, float kneeDb)
{
    // Threshold -40, knee 6, slope 0.25: level -30 gives -37.5 (7.5 dB reduction); level -40 lies
    // in the knee, d = 3, giving -40.5625. With a knee of 0 the middle branch is never reached, so
    // nothing divides by zero.
    const float h = 0.5f * kneeDb;
    if (levelDb < thresholdDb - h)
        return levelDb;
    if (levelDb < thresholdDb + h)
    {
        const float d = levelDb - thresholdDb + h;
        return levelDb + (slope - 1.0f) * d * d / (2.0f * kneeDb);
    }
    return thresholdDb + (levelDb - thresholdDb) * slope;
}

void CompressorProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 1)
    {
        // An empty block clears the meter; a null pointer or negative count leaves it unchanged.
        if (numSamples == 0)
            parameters[paramGainReduction].value = 0.0f;
        return;
    }

    float maxReduction = 0.0f;
    // Chunks of at most maxBlockSize keep the oversampled signal inside the buffers setFormat
    // sized; the meter keeps the largest reduction of all chunks.
    for (int start = 0; start < numSamples; start += maxBlockSize)
    {
        const int n = std::min(maxBlockSize, numSamples - start);
        float* chunk[2] = {channels[0] + start, numOutputChannels > 1 ? channels[1] + start : nullptr};
        maxReduction = std::max(maxReduction, _processChunk(chunk, n));
    }
    parameters[paramGainReduction].value = maxReduction;
}

float CompressorProcessor::_processChunk(float** channels, int n)
{
    const int os = oversampling;
    const int numSamples = os * n;

    // 1. Input gain.
    _applyGain(inputGain, channels, numInputChannels, n);

    // 2. The audio at the working rate; without oversampling it is processed in place.
    float* work[2] = {channels[0], numOutputChannels > 1 ? channels[1] : nullptr};
    // With oversampling the work buffers hold 2n samples; without it work points at the caller's
    // channels.
    if (os == 2)
    {
        for (int c = 0; c < numOutputChannels; ++c)
        {
            work[c] = workSignal.getWritePtr(c);
            upsamplers[c].upsample(channels[c], work[c], n);
        }
    }

    // 3. Mono side chain.
    float* sc = sideChain.getWritePtr(0);
    if (numInputChannels == 1)
        std::memcpy(sc, work[0], sizeof(float) * size_t(numSamples));
    else
        for (int i = 0; i < numSamples; ++i)
            sc[i] = 0.5f * (work[0][i] + work[1][i]);

    // 4. RMS averaging over a sliding window.
    _runRms(sc, numSamples);

    // 5. Side-chain band (two identical sections in series); idle pass-through sections are skipped.
    float* scChannels[1] = {sc};
    for (auto& section : sideChainFilters)
        if (!isPassThrough(section))
            section.process(scChannels, 1, numSamples);

    // 6. Targets of this block.
    const float ratio = parameters[paramRatio].value;
    // A ratio at its maximum (100) gives slope 0, a limiter that holds everything above the knee
    // at the threshold; ratio 4 gives 0.25.
    slope.setTarget(ratio >= parameters[paramRatio].maxValue ? 0.0f : 1.0f / ratio);
    threshold.setTarget(parameters[paramThreshold].value);
    const float knee = parameters[paramSoftknee].value;
    const float halfKnee = 0.5f * knee;
    // Delay counted in working-rate samples, so the look-ahead time stays the same with
    // oversampling.
    const int delay = os * _lookAheadBaseSamples();

    // Below the knee the gain is exactly 1: with a steady threshold that is
    // decided on the linear envelope, without a logarithm.
    const bool steadyThreshold = threshold.isIdle();
    // 10^((threshold - knee/2)/20): threshold -40 dB with a 6 dB knee gives 10^(-43/20) ≈ 0.0071,
    // and an envelope below it lies under the knee. While the threshold glides the value is unused
    // and the logarithm path runs.
    const float kneeStart = steadyThreshold ? std::exp((threshold.current - halfKnee) * nepersPerDb) : 0.0f;

    // 7. Envelope, gain computer, look-ahead.
    float maxReduction = 0.0f;
    const int numChannels = numOutputChannels;
    float* ring0 = lookAheadRings[0].data();
    float* ring1 = lookAheadRings[1].data();
    const int mask = lookAheadMask;
    int w = lookAheadWriteIndex;
    float env = envelope;
    for (int i = 0; i < numSamples; ++i)
    {
        const float x = std::fabs(sc[i]);
        // One-pole follower: attackCoeff while the input is above the envelope, releaseCoeff
        // otherwise.
        env = x + (env - x) * (x > env ? attackCoeff : releaseCoeff);

        float g = 1.0f;
        // The shortcut also waits for the slope to settle; otherwise the level is taken in dB with
        // a -200 dB floor for silence.
        if (!(steadyThreshold && env < kneeStart && slope.isIdle()))
        {
            const float level = env == 0.0f ? -200.0f : std::max(dbPerNeper * std::log(env), -200.0f);
            const float out = gainComputerDb(level, threshold.current, slope.current, knee);
            const float reduction = level - out;
            // g = 10^(-reduction/20); zero reduction keeps g at exactly 1.
            if (reduction != 0.0f)
                g = std::exp(-reduction * nepersPerDb);
            maxReduction = std::max(maxReduction, reduction);
        }

        // The read index trails the write index by delay, and writing before reading makes a delay
        // of 0 return the current sample. The gain from the current envelope lands on audio delay
        // samples old, so it acts before that peak is heard.
        const int r = (w - delay) & mask;
        ring0[w] = work[0][i];
        work[0][i] = g * ring0[r];
        if (numChannels > 1)
        {
            ring1[w] = work[1][i];
            work[1][i] = g * ring1[r];
        }
        w = (w + 1) & mask;

        // Glides advance once per working-rate sample, matching the lengths set in
        // _updateInterpolationLengths.
        slope.advance();
        threshold.advance();
    }
    // Envelope and write index carry over to the next chunk and block.
    envelope = env;
    lookAheadWriteIndex = w;

    // 8. Back to the base rate.
    if (os == 2)
        for (int c = 0; c < numOutputChannels; ++c)
            downsamplers[c].downsample(work[c], channels[c], n);

    // 9. Output gain.
    _applyGain(outputGain, channels, numOutputChannels, n);
    return maxReduction;
}

void CompressorProcessor::_applyGain(audio::LinearRamp& ramp, float** channels, int numChannels, int n)
{
    // A settled ramp applies one constant gain, and unity is skipped; a gliding ramp advances once
    // per sample, shared by all channels.
    if (ramp.isIdle())
    {
        const float g = ramp.target;
        if (g == 1.0f)
            return;
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] *= g;
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= ramp.current;
        ramp.advance();
    }
}

void CompressorProcessor::_runRms(float* sc, int n)
{
    // Window in working-rate samples: 10 ms at 48 kHz with oversampling gives 960. Below one
    // sample (RmsWindowMs 0) the side chain is left unaveraged, which is peak detection.
    const int window = static_cast<int>(parameters[paramRmsWindowMs].value * 0.001 * oversampling * sampleRate);
    if (window < 1)
        return;

    if (window != rmsWindow)
    {
        // A new window starts from the old mean level, so the detector does not jump.
        rmsWindow = window;
        if (int(rmsRing.size()) < window)
            _resizeRmsRing(window);
        rmsScale = rmsFixedPoint / window;
        // rmsSum is the mean square × 2^47 whatever the window, so dividing by the new window
        // gives one sample's share at the new scale; rmsPending then makes the next window samples
        // subtract that share instead of stale ring entries.
        rmsFill = rmsSum / window;
        rmsSum = window * rmsFill;
        rmsPending = window;
    }

    const double toLinear = 1.0 / rmsFixedPoint;
    for (int i = 0; i < n; ++i)
    {
        float square = sc[i] * sc[i];
        // Written so that NaN, which fails every comparison, is capped too.
        if (!(square < maxRmsSquare))
            square = maxRmsSquare;
        const int64_t v = static_cast<int64_t>(double(square) * rmsScale);
        rmsSum += v;
        if (rmsPending > 0)
        {
            rmsSum -= rmsFill;
            --rmsPending;
        }
        else
        {
            rmsSum -= rmsRing[size_t((rmsWriteIndex - window) & rmsMask)];
        }
        rmsRing[size_t(rmsWriteIndex)] = v;
        rmsWriteIndex = (rmsWriteIndex + 1) & rmsMask;
        // rmsSum / 2^47 is the mean square over the window; its root is the RMS level passed on to
        // the band-pass.
        sc[i] = static_cast<float>(std::sqrt(double(rmsSum) * toLinear));
    }
}

void CompressorProcessor::_resizeRmsRing(int windowSamples)
{
    // Only grows, and to a power of two so the mask works; the write index restarts at 0 with the
    // new ring.
    const int size = nextPowerOfTwo(windowSamples);
    if (int(rmsRing.size()) >= size)
        return;
    rmsRing.assign(size_t(size), 0);
    rmsMask = size - 1;
    rmsWriteIndex = 0;
    // The old squares are gone: stand in for them with the current mean.
    rmsFill = rmsSum / rmsWindow;
    rmsSum = rmsWindow * rmsFill;
    rmsPending = rmsWindow;
}

void CompressorProcessor::_designSideChain()
{
    const Parameter& lo = parameters[paramSCLowCut];
    const Parameter& hi = parameters[paramSCHighCut];
    Coeffs design{};
    // Low cut at its minimum and high cut at its maximum mean no band limit: default coefficients,
    // which isPassThrough skips once the sections settle.
    if (lo.value <= lo.minValue && hi.value >= hi.maxValue)
        design = Coeffs{};
    else if (lo.value == hi.value)
        design = Coeffs{0.0, 0.0, 0.0, 0.0, 0.0}; // an empty band: the side chain goes silent
    else
        design = sideChainBandPass(lo.value, hi.value, oversampling * sampleRate);
    // Both sections get the same design in series, doubling the band's slope.
    for (auto& section : sideChainFilters)
        section.retarget(design);
}

void CompressorProcessor::_updateInterpolationLengths()
{
    // 50 ms at the working rate, e.g. 4800 samples at 48 kHz with oversampling. Before a rate is
    // set the sections may get 0; the ramps are held at 1 or more.
    const int length = static_cast<int>(0.05 * sampleRate * oversampling);
    for (auto& section : sideChainFilters)
        section.interpolationLength = length;
    slope.length = std::max(length, 1);
    threshold.length = std::max(length, 1);
}

int CompressorProcessor::_lookAheadBaseSamples() const
{
    // Rounded to the nearest base-rate sample; the working-rate delay is oversampling times this.
    return static_cast<int>(parameters[paramLookAhead].value * 0.001 * sampleRate + 0.5);
}

} // namespace tessera::dspprocessors
