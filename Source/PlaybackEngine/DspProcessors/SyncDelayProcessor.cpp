#include "PlaybackEngine/DspProcessors/SyncDelayProcessor.h"

#include "CoreUtils/Utils/Assert.h"
#include "PlaybackEngine/DspProcessors/MonoOrStereoBlocks.h"

#include <algorithm>
#include <cmath>

namespace tessera::dspprocessors
{

namespace
{
// pi * sqrt(2): pole radius and angle of a Butterworth pair, per unit of cutoff / rate.
constexpr double piSqrt2 = 4.442882938158366;

// The poles of a second-order Butterworth section at cutoff / rate (matched to
// the analog ones), and in `scale` the analog magnitude's normalisation at
// that cutoff, shared by the loop's high-pass and low-pass.
SyncDelayProcessor::Coeffs butterworthPoles(double cutoffOverRate, double& scale)
{
    const double f = std::min(cutoffOverRate, 0.5);
    const double radius = std::exp(-piSqrt2 * f);
    SyncDelayProcessor::Coeffs c;
    c.a1 = -2.0 * radius * std::cos(piSqrt2 * f);
    c.a2 = radius * radius;
    scale = std::sqrt((1.0 - f * f) * (1.0 - f * f) + 1.9999999999999996 * f * f);
    return c;
}

// The two loops feed back through [[feedbackL, crossRtoL], [crossLtoR,
// feedbackR]] (as fractions), each gain after its own delay. At a frequency
// where the delays turn the two loops' phases apart, that matrix acts with a
// phase on one column, and whatever the delays, its eigenvalues never exceed
// the largest one of the matrix of magnitudes. Where that one is above 1 (say
// both feedbacks at 100 % and the cross-feeds at 100 % and -100 %), repeats
// can grow on every pass until the output is infinite: such settings run with
// every gain divided by it. Settings without cross-feed, and all others whose
// magnitudes stay at or below 1, keep their gains exactly.
float loopGainScale(float feedbackL, float feedbackR, float crossLtoR, float crossRtoL)
{
    const double l = std::abs(double(feedbackL)), r = std::abs(double(feedbackR));
    const double spread = 0.5 * (l - r);
    const double radius =
        0.5 * (l + r) + std::sqrt(spread * spread + std::abs(double(crossLtoR)) * std::abs(double(crossRtoL)));
    return radius > 1.0 ? float(1.0 / radius) : 1.0f;
}

float polarity(float percent)
{
    return std::signbit(percent) ? -1.0f : 1.0f;
}
} // namespace

SyncDelayProcessor::SyncDelayProcessor()
{
    parameters = {
        {"WetLevel", 0.0f, 100.0f, 50.0f, 0},
        {"DelayL", 2.0f, 64.0f, 4.0f, flagLogarithmic},
        {"DelayR", 2.0f, 64.0f, 4.0f, flagLogarithmic},
        {"FeedbackL", -100.0f, 100.0f, 50.0f, 0},
        {"FeedbackR", -100.0f, 100.0f, 50.0f, 0},
        {"CrossfeedLtoR", -100.0f, 100.0f, 0.0f, 0},
        {"CrossfeedRtoL", -100.0f, 100.0f, 0.0f, 0},
        {"HighpassL", 10.0f, 20000.0f, 250.0f, flagLogarithmic},
        {"LowpassL", 10.0f, 20000.0f, 4000.0f, flagLogarithmic},
        {"HighpassR", 10.0f, 20000.0f, 250.0f, flagLogarithmic},
        {"LowpassR", 10.0f, 20000.0f, 4000.0f, flagLogarithmic},
    };
    for (int index : {paramWetLevel, paramHighpassL, paramLowpassL, paramHighpassR, paramLowpassR})
        parameterChanged(index, parameters[size_t(index)].value);
}

void SyncDelayProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = 0;
    processingInfoStruct->tempoSynced = true;
}

bool SyncDelayProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    if (!isMonoOrStereoFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_))
        return false;

    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);
    wetLevel.length = std::max(1.0, std::trunc(0.05 * sampleRate));
    const int filterGlide = static_cast<int>(0.01 * sampleRate);
    for (int c = 0; c < numOutputChannels; ++c)
    {
        lowpass[c].interpolationLength = filterGlide;
        highpass[c].interpolationLength = filterGlide;
        delayRing[c].ensureSize(static_cast<int>(std::max(2.0, maxDelaySeconds) * sampleRate));
        loopOutput[c].resize(size_t(maxBlockSize));
        fadeInput[c].resize(size_t(maxBlockSize));
        loopInput[c].resize(size_t(maxBlockSize));
    }
    for (int index : {paramLowpassL, paramHighpassL, paramLowpassR, paramHighpassR})
        parameterChanged(index, parameters[size_t(index)].value);
    fadeRate = static_cast<float>(4.999999925494195 / sampleRate);
    reset();
    return true;
}

void SyncDelayProcessor::reset()
{
    _reconfigureDelayTimes();
    for (int c = 0; c < 2; ++c)
    {
        readOffset[c] = requestedOffset[c];
        delayRing[c].clearAll();
        lowpass[c].reset();
        highpass[c].reset();
    }
    fadePosition = 1.0f;
    wetLevel.jumpToTarget();
}

void SyncDelayProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case paramWetLevel: wetLevel.setTarget(value); break;
    case paramDelayL:
    case paramDelayR: _reconfigureDelayTimes(); break;
    case paramHighpassL: highpass[0].retarget(designHighpass(value, sampleRate)); break;
    case paramLowpassL: lowpass[0].retarget(designLowpass(value, sampleRate)); break;
    case paramHighpassR: highpass[1].retarget(designHighpass(value, sampleRate)); break;
    case paramLowpassR: lowpass[1].retarget(designLowpass(value, sampleRate)); break;
    default: break; // feedback and cross-feed are read in process
    }
}

void SyncDelayProcessor::tempoChanged(float)
{
    _reconfigureDelayTimes();
}

int SyncDelayProcessor::delaySamples(float noteValue, float bpm, double sampleRate)
{
    const double beatsPerSecond = static_cast<double>(bpm * 0.016666668f);
    const double beats = static_cast<double>(4.0f / noteValue);
    return static_cast<int>(beats * sampleRate / beatsPerSecond + 0.5);
}

SyncDelayProcessor::Coeffs SyncDelayProcessor::designHighpass(double cutoffHz, double sampleRate)
{
    double scale = 1.0;
    Coeffs c = butterworthPoles(cutoffHz / sampleRate, scale);
    c.b0 = (1.0 - c.a1 + c.a2) * 0.25 / scale;
    c.b1 = -2.0 * c.b0;
    c.b2 = c.b0;
    return c;
}

SyncDelayProcessor::Coeffs SyncDelayProcessor::designLowpass(double cutoffHz, double sampleRate)
{
    const double f = std::min(cutoffHz / sampleRate, 0.5);
    double scale = 1.0;
    Coeffs c = butterworthPoles(f, scale);
    const double dcSum = 1.0 + c.a1 + c.a2;
    c.b0 = ((1.0 - c.a1 + c.a2) * f * f / scale + dcSum) * 0.5;
    c.b1 = dcSum - c.b0;
    c.b2 = 0.0;
    return c;
}

void SyncDelayProcessor::_reconfigureDelayTimes()
{
    // A tempo that is not a positive number has no beat to follow.
    if (!(tempo > 0.0f) || !std::isfinite(tempo))
        return;
    for (int c = 0; c < numOutputChannels && c < 2; ++c)
    {
        const int ringSize = delayRing[c].getAllocatedSize();
        if (ringSize == 0)
            continue;
        const int d = delaySamples(parameters[size_t(paramDelayL + c)].value, tempo, sampleRate);
        requestedOffset[c] = -std::clamp(d, 1, ringSize);
    }
    if (fadePosition >= 1.0f)
    {
        for (int c = 0; c < 2; ++c)
            fadeOffset[c] = requestedOffset[c];
        fadePosition = 0.0f;
    }
}

void SyncDelayProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 1 || delayRing[0].getAllocatedSize() == 0)
        return;
    for (int done = 0; done < numSamples;)
        done += _processRun(channels, done, numSamples - done);
}

int SyncDelayProcessor::_processRun(float** channels, int offset, int n)
{
    const int numChannels = numOutputChannels;
    const bool fading = fadePosition < 1.0f;

    // No run reads a sample that the same run writes.
    int m = std::min(n, maxBlockSize);
    for (int c = 0; c < numChannels; ++c)
    {
        m = std::min(m, -readOffset[c]);
        if (fading)
            m = std::min(m, -fadeOffset[c]);
    }

    float* y[2] = {loopOutput[0].data(), loopOutput[1].data()};
    for (int c = 0; c < numChannels; ++c)
    {
        delayRing[c].readBlock(readOffset[c], m, y[c]);
        if (fading)
            delayRing[c].readBlock(fadeOffset[c], m, fadeInput[c].data());
    }

    // Crossfade towards the new read position. Its end moves the read
    // position, and may start the next fade at once, so the run ends there.
    if (fading)
    {
        for (int i = 0; i < m; ++i)
        {
            for (int c = 0; c < numChannels; ++c)
                y[c][i] += (fadeInput[c][i] - y[c][i]) * fadePosition;
            fadePosition += fadeRate;
            if (fadePosition >= 1.0f)
            {
                fadePosition = 1.0f;
                bool changedDuringFade = false;
                for (int c = 0; c < 2; ++c)
                {
                    readOffset[c] = fadeOffset[c];
                    changedDuringFade = changedDuringFade || fadeOffset[c] != requestedOffset[c];
                }
                if (changedDuringFade)
                {
                    for (int c = 0; c < 2; ++c)
                        fadeOffset[c] = requestedOffset[c];
                    fadePosition = 0.0f;
                }
                m = i + 1;
                break;
            }
        }
    }

    // The loop filters: low-pass, rounded to float, then high-pass.
    for (int c = 0; c < numChannels; ++c)
    {
        float* run[1] = {y[c]};
        lowpass[c].process(run, 1, m);
        highpass[c].process(run, 1, m);
    }

    const float* x[2] = {channels[0] + offset, numChannels > 1 ? channels[1] + offset : nullptr};
    float feedbackL = 0.01f * parameters[paramFeedbackL].value;
    const float signL = polarity(parameters[paramFeedbackL].value);
    float* inL = loopInput[0].data();
    if (numChannels == 1)
    {
        for (int i = 0; i < m; ++i)
            inL[i] = feedbackL * y[0][i] + signL * x[0][i];
    }
    else
    {
        float feedbackR = 0.01f * parameters[paramFeedbackR].value;
        const float signR = polarity(parameters[paramFeedbackR].value);
        float crossLtoR = 0.01f * parameters[paramCrossfeedLtoR].value;
        float crossRtoL = 0.01f * parameters[paramCrossfeedRtoL].value;
        const float scale = loopGainScale(feedbackL, feedbackR, crossLtoR, crossRtoL);
        if (scale < 1.0f)
        {
            feedbackL *= scale;
            feedbackR *= scale;
            crossLtoR *= scale;
            crossRtoL *= scale;
        }
        float* inR = loopInput[1].data();
        for (int i = 0; i < m; ++i)
        {
            inL[i] = crossRtoL * y[1][i] + (feedbackL * y[0][i] + signL * x[0][i]);
            inR[i] = crossLtoR * y[0][i] + (signR * x[1][i] + feedbackR * y[1][i]);
        }
    }
    for (int c = 0; c < numChannels; ++c)
    {
        delayRing[c].writeBlock(0, m, loopInput[c].data());
        delayRing[c].advance(m);
    }

    // Dry at unity plus the gliding wet level.
    for (int i = 0; i < m; ++i)
    {
        const float wet = 0.01f * wetLevel.current;
        for (int c = 0; c < numChannels; ++c)
            channels[c][offset + i] = x[c][i] + wet * y[c][i];
        wetLevel.advance();
    }
    return m;
}

} // namespace tessera::dspprocessors
