/*
 * Gates one or two channels. A detector on the undelayed peak level drives a gain that moves
 * towards 1 while the gate is open or holding, and towards the range gain once it closes. The
 * gains are applied to the same samples after they pass through the look-ahead delay. Work runs in
 * stack pieces of 256 samples, so any block length is accepted. setFormat grows the delay and
 * recomputes every sample-rate dependent value, and process writes the deepest gain reduction of
 * each call into the meter.
 */
#include "PlaybackEngine/DspProcessors/NoiseGateProcessor.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace tessera::dspprocessors
{

namespace
{
constexpr double maxLookaheadSeconds = 0.02;
// Gains are computed a chunk at a time from the undelayed input, then applied to the delayed audio.
constexpr int gainChunk = 256;
} // namespace

NoiseGateProcessor::NoiseGateProcessor()
{
    parameters = {
        {"GainReduction", 0.0f, 100.0f, 0.0f, flagMeter | flagSquared},
        {"Threshold", -100.0f, 0.0f, -50.0f, 0},
        {"Hysteresis", -20.0f, 0.0f, -3.0f, 0},
        {"Range", -100.0f, 0.0f, -12.0f, 0},
        {"Attack", 0.0f, 100.0f, 3.0f, 0},
        {"Hold", 0.0f, 1000.0f, 40.0f, 0},
        {"Release", 0.0f, 10000.0f, 10.0f, flagFourthPower},
        {"Lookahead", 0.0f, 20.0f, 0.0f, 0},
    };
    for (int index : {paramThreshold, paramHysteresis, paramHold, paramAttack, paramRange, paramLookahead})
        parameterChanged(index, parameters[size_t(index)].value);
}

NoiseGateProcessor::~NoiseGateProcessor() = default;

void NoiseGateProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = lookAheadDelay.getDelaySamples();
    processingInfoStruct->tempoSynced = false;
}

bool NoiseGateProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    if (numInputChannels_ != numOutputChannels_ || numInputChannels_ < 1 || numInputChannels_ > 2)
        return false;
    if (!isSupportedSampleRate(sampleRate_))
        return false;

    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);

    // Grow the rings once for the longest look-ahead; going through it and back
    // leaves the current delay in place.
    const int currentDelay = lookAheadDelay.getDelaySamples();
    // For example, 20 ms at 48 kHz rounds to 960 samples.
    lookAheadDelay.setDelaySamples(static_cast<int>(sampleRate * 0.001 * 20.0 + 0.5));
    lookAheadDelay.setDelaySamples(currentDelay);

    for (int index : {paramAttack, paramRelease, paramHold, paramLookahead})
        parameterChanged(index, parameters[size_t(index)].value);
    return true;
}

void NoiseGateProcessor::reset()
{
    // The gain restarts from the closed level.
    gain = rangeGain;
    samplesSinceOpen = 0;
    // Clear the look-ahead too: audio left in it (NaN among it) would otherwise
    // come out after the reset.
    const int delay = lookAheadDelay.getDelaySamples();
    if (delay != 0)
    {
        lookAheadDelay.setDelaySamples(0);
        lookAheadDelay.setDelaySamples(delay);
    }
    if (!std::isfinite(parameters[paramGainReduction].value))
        parameters[paramGainReduction].value = 0.0f;
}

float NoiseGateProcessor::coefficientFor(float ms, double sampleRate)
{
    const float n = static_cast<float>(ms * 0.001f * sampleRate);
    // (1 - k)^n = 2^-3.321928 ≈ 0.1, so the gain covers about 90 % of a step in the given time;
    // e.g. 3 ms at 48 kHz gives n = 144. Times under one sample count as one, giving k ≈ 0.9
    // rather than a division by zero.
    return 1.0f - std::exp2(-3.321928f / std::max(n, 1.0f));
}

void NoiseGateProcessor::parameterChanged(int index, float value)
{
    switch (index)
    {
    case paramThreshold:
    case paramHysteresis:
    {
        // Both levels are read from the table, so a change to either one recomputes both. With -50
        // dB and -3 dB the gate opens above about 0.0032 and closes below -53 dB, about 0.0022.
        const float thresholdDb = parameters[paramThreshold].value;
        openLevel = std::pow(10.0f, 0.05f * thresholdDb);
        closeLevel = std::pow(10.0f, 0.05f * (thresholdDb + parameters[paramHysteresis].value));
        break;
    }
    case paramRange: rangeGain = std::pow(10.0f, 0.05f * value); break;
    case paramAttack: attackCoeff = coefficientFor(value, sampleRate); break;
    case paramRelease: releaseCoeff = coefficientFor(value, sampleRate); break;
    // The value is truncated: 40 ms at 48 kHz holds for 1920 samples.
    case paramHold: holdSamples = static_cast<int>(value * 0.001f * sampleRate); break;
    case paramLookahead: lookAheadDelay.setDelaySamples(static_cast<int>(value * 0.001 * sampleRate + 0.5)); break;
    default: break;
    }
}

void NoiseGateProcessor::process(float** channels, int numSamples)
{
    if (channels == nullptr || numSamples < 0 || numOutputChannels < 1 || numOutputChannels > 2)
        return;

    const bool stereo = numOutputChannels == 2;
    // A hold of 0 ms still opens the gate while the level is above the
    // threshold; it just closes on the first sample below it.
    const int hold = std::max(holdSamples, 1);
    float minGain = 1.0f;
    float gains[gainChunk];

    for (int start = 0; start < numSamples; start += gainChunk)
    {
        const int n = std::min(gainChunk, numSamples - start);
        float* left = channels[0] + start;
        float* right = stereo ? channels[1] + start : nullptr;

        // Detector on the undelayed input.
        for (int i = 0; i < n; ++i)
        {
            // In stereo both channels share one detector, fed by the louder of the two.
            const float u = stereo ? std::max(std::fabs(left[i]), std::fabs(right[i])) : std::fabs(left[i]);
            // The count stops at INT_MAX instead of overflowing during long silence.
            if (u > openLevel)
                samplesSinceOpen = 0;
            else if (samplesSinceOpen < INT_MAX)
                ++samplesSinceOpen;

            float target;
            float k;
            if (samplesSinceOpen < hold)
            {
                target = 1.0f;
                heldTarget = 1.0f;
                k = attackCoeff;
            }
            else
            {
                // After the hold, a level between the close and open levels keeps the last target:
                // 1 if the gate was open, the range gain if it had already closed. Only a level
                // below closeLevel closes the gate.
                k = releaseCoeff;
                if (u >= closeLevel)
                {
                    target = heldTarget;
                }
                else
                {
                    target = rangeGain;
                    heldTarget = rangeGain;
                }
            }

            // Snapping ends the one-pole's endless approach, so gain equals the target exactly
            // once it is near.
            if (std::fabs(target - gain) < 1e-5f)
                gain = target;
            else
                gain += (target - gain) * k;
            gains[i] = gain;
            // minGain spans the whole call, so the meter shows the deepest reduction in it: a gain
            // of 0.25 reads about 12 dB, and a call with no samples reads 0.
            minGain = std::min(minGain, gain);
        }

        float* chunk[2] = {left, right};
        // The gains come from the undelayed input. With look-ahead, each gain change therefore
        // reaches the output that many samples before the audio that caused it.
        lookAheadDelay.processBlock(chunk, numOutputChannels, n);
        for (int c = 0; c < numOutputChannels; ++c)
            for (int i = 0; i < n; ++i)
                chunk[c][i] *= gains[i];
    }

    // The gain can settle at 0 (a range of -inf dB): the meter shows its floor of 200 dB, not infinity.
    parameters[paramGainReduction].value = -20.0f * std::log10(std::max(minGain, 1.0e-10f));
}

} // namespace tessera::dspprocessors
