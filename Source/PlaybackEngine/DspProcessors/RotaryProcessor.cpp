/*
 * Modulates the level, tone and pitch of mono or stereo audio in place. A slow oscillator, sampled
 * once every lfoInterval samples, sets for each channel a target gain and one-pole lowpass for the
 * modulator filter and, when pitch is on, a target delay read from a ring through six-tap Lagrange
 * interpolation; the second channel runs offset by StereoPhase. The wet path then passes through
 * optional low-cut and high-cut filters, and a copy of the input scaled by DryLevel is added back
 * at the end. Blocks are split into pieces of at most maxBlockSize, so the dry copy always fits.
 */
#include "PlaybackEngine/DspProcessors/RotaryProcessor.h"

#include "CoreUtils/Utils/Assert.h"
#include "CoreUtils/Utils/MathEx.h"
#include "PlaybackEngine/DspProcessors/MonoOrStereoBlocks.h"
#include "Utils/DSP/TimeAndPitch.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessera::dspprocessors
{

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr float degreesToRadians = 0.017453292f;
// Top of the cutoff sweep and the oscillator's phase offsets apply from here.
constexpr float highestCutoff = 24000.0f;
} // namespace

RotaryProcessor::RotaryProcessor()
{
    parameters = {
        {"DryLevel", -60.0f, 20.0f, -60.0f, 0},
        {"WetLevel", -60.0f, 20.0f, 0.0f, 0},
        {"Frequency", 0.5f, 25.0f, 6.0f, flagLogarithmic},
        {"VolumeAmount", 0.0f, 100.0f, 25.0f, 0},
        {"VolumePhase", 0.0f, 360.0f, 0.0f, 0},
        {"FilterAmount", 0.0f, 100.0f, 10.0f, 0},
        {"FilterPhase", 0.0f, 360.0f, 0.0f, 0},
        {"PitchAmount", 0.0f, 100.0f, 0.0f, 0},
        {"PitchPhase", 0.0f, 360.0f, 0.0f, 0},
        {"StereoPhase", 0.0f, 360.0f, 0.0f, 0},
        {"WetLowCut", 10.0f, 25000.0f, 10.0f, flagLogarithmic},
        {"WetHighCut", 10.0f, 25000.0f, 25000.0f, flagLogarithmic},
    };
    // Only the two level gains are cached here; the wet filters need the sample rate, so they are
    // designed in setFormat.
    parameterChanged(paramDryLevel, parameters[paramDryLevel].value);
    parameterChanged(paramWetLevel, parameters[paramWetLevel].value);
}

void RotaryProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = 0;
    processingInfoStruct->tempoSynced = false;
}

bool RotaryProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    if (!isMonoOrStereoFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_))
        return false;

    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);
    // At 48 kHz the ring holds int(486) + 4 = 490 samples, against a longest delay of 484.
    for (int c = 0; c < numOutputChannels; ++c)
    {
        // The longest delay (0.01 s + 4) plus the interpolator's taps behind it.
        delayRing[c].ensureSize(static_cast<int>(sampleRate * 0.01f + 6.0f) + 4);
        // Delay targets glide over 50 ms, for example 2400 samples at 48 kHz; the max keeps the
        // length at one sample or more.
        delaySmoother[c].length = std::max(1.0, std::trunc(sampleRate * 0.05f));
    }
    _calcWetFilters();
    // The copy is sized for maxBlockSize, the longest piece that process passes to _processChunk.
    dryCopy.ensureDimensions(numOutputChannels, maxBlockSize);
    return true;
}

void RotaryProcessor::reset()
{
    // A counter of 0 makes the first chunk recompute the schedule before its first sample.
    lfoCounter = 0;
    lowCut.reset();
    highCut.reset();
    // The modulators start on the oscillator's current targets; from their
    // pass-through default the first 32 samples would ramp in from full
    // level, a blip of wet signal even when "WetLevel" is off.
    _readBlockSettings();
    for (int c = 0; c < numOutputChannels && c < 2; ++c)
        _updateModulation(c, lfoPhase + c * double(block.stereoPhase));
    for (int c = 0; c < 2; ++c)
    {
        modulator[c].reset();
        delaySmoother[c].jumpToTarget();
        delayRing[c].clearAll();
    }
}

void RotaryProcessor::_readBlockSettings()
{
    block.volume = 0.01f * parameters[paramVolumeAmount].value;
    // FilterAmount maps through a 0.1 power onto the lower end of the sweep. At 0 % the lower end
    // stays at 24000 Hz, so there is no sweep; at 100 % it reaches 10 Hz. The default 10 % gives
    // filterK of about 0.794 and a lower end near 4945 Hz.
    block.filterK = std::pow(0.01f * parameters[paramFilterAmount].value, 0.1f);
    block.lowestCutoff = highestCutoff - 23990.0f * block.filterK;
    block.pitchDepth = 0.01f * parameters[paramPitchAmount].value;
    block.volumePhase = parameters[paramVolumePhase].value * degreesToRadians;
    block.filterPhase = parameters[paramFilterPhase].value * degreesToRadians;
    block.pitchPhase = parameters[paramPitchPhase].value * degreesToRadians;
    block.stereoPhase = parameters[paramStereoPhase].value * degreesToRadians;
}

void RotaryProcessor::parameterChanged(int index, float value)
{
    // Levels at or below -60 dB give exactly 0, which also turns off the dry path in
    // _processChunk; -6 dB gives about 0.501.
    const float gain = value > -60.0f ? std::pow(10.0f, 0.05f * value) : 0.0f;
    switch (index)
    {
    case paramDryLevel: dryGain = gain; break;
    case paramWetLevel: wetGain = gain; break;
    case paramWetLowCut:
    case paramWetHighCut: _calcWetFilters(); break;
    default: break; // read in process
    }
}

RotaryProcessor::Coeffs RotaryProcessor::onePoleLowpass(double cutoffHz, double gain, double sampleRate)
{
    // The gain is folded into the numerator: at DC, (b0 + b1) / (1 + a1) = gain * (1 - a) / (1 -
    // a) = gain, so moving the cutoff leaves the low-frequency level unchanged.
    const double w = cutoffHz / sampleRate;
    const double a = std::exp(-twoPi * w);
    const double b = (1.0 - a + (1.0 + a) * std::sqrt(w * w / (w * w + 0.25))) * 0.5;
    Coeffs c;
    c.a1 = -a;
    c.a2 = 0.0;
    c.b0 = gain * b;
    c.b1 = gain * (1.0 - (a + b));
    c.b2 = 0.0;
    return c;
}

RotaryProcessor::Coeffs RotaryProcessor::onePoleHighpass(double cutoffHz, double sampleRate)
{
    const double f = cutoffHz / sampleRate;
    const double pole = std::exp(-twoPi * f);
    const double b = (0.5 * pole + 0.5) * std::sqrt(0.25 / (f * f + 0.25));
    Coeffs c;
    c.a1 = -pole;
    c.a2 = 0.0;
    c.b0 = b;
    // Setting b1 = -b0 puts a zero at DC, so the low cut removes any constant offset from the wet
    // signal.
    c.b1 = -b;
    c.b2 = 0.0;
    return c;
}

void RotaryProcessor::_calcWetFilters()
{
    lowCut.retarget(onePoleHighpass(parameters[paramWetLowCut].value, sampleRate));
    highCut.retarget(onePoleLowpass(parameters[paramWetHighCut].value, 1.0, sampleRate));
}

void RotaryProcessor::_updateModulation(int channel, double phase)
{
    // Volume pulls the gain below wetGain: with the default 25 % the level swings between 1.0 and
    // 0.75 times wetGain as the sine moves from -1 to +1.
    const float level =
        static_cast<float>((1.0 - (0.5 * std::sin(phase + block.volumePhase) + 0.5) * block.volume) * wetGain);
    // With FilterAmount at 0 no lowpass is designed, and the modulator becomes a plain gain of
    // level with only b0 set.
    if (block.filterK != 0.0f)
    {
        const float p = static_cast<float>(0.5 * std::sin(phase + block.filterPhase) + 0.5);
        const float cutoff = MathEx::mapLog(p, block.lowestCutoff, highestCutoff);
        modulator[channel].retarget(onePoleLowpass(cutoff, level, sampleRate));
    }
    else
    {
        Coeffs gainOnly;
        gainOnly.b0 = level;
        modulator[channel].retarget(gainOnly);
    }

    if (block.pitchDepth > 0.0f)
    {
        // The delay swings from 4 samples up to 4 + amount * 0.0001 * sampleRate; at 100 % and 48
        // kHz that is 4 to 484 samples, and delaySmoother glides between targets.
        const float delay = static_cast<float>((0.5 * std::sin(phase + block.pitchPhase) + 0.5) *
                                                   parameters[paramPitchAmount].value * 0.0001 * sampleRate +
                                               4.0);
        delaySmoother[channel].setTarget(delay);
    }
}

void RotaryProcessor::process(float** channels, int numSamples)
{
    // Nothing happens until setFormat has sized dryCopy, so the audio is left untouched until
    // then.
    if (channels == nullptr || numSamples < 1 || dryCopy.getNumOfDataPoints() == 0)
        return;
    processInChunks(channels, numOutputChannels, numSamples, maxBlockSize,
                    [this](float** piece, int n) { _processChunk(piece, n); });
}

void RotaryProcessor::_processChunk(float** channels, int n)
{
    const int numChannels = numOutputChannels;

    // The dry copy is taken before the wet processing overwrites the buffer in place.
    if (dryGain > 0.0f)
        for (int c = 0; c < numChannels; ++c)
        {
            float* dry = dryCopy.getWritePtr(c);
            for (int i = 0; i < n; ++i)
                dry[i] = channels[c][i] * dryGain;
        }

    _readBlockSettings();
    // The phase moves once per oscillator update, so each step covers lfoInterval samples at the
    // Frequency rate.
    const double phaseStep = lfoInterval * static_cast<float>(parameters[paramFrequency].value * twoPi / sampleRate);

    for (int start = 0; start < n;)
    {
        if (lfoCounter == 0)
        {
            for (int c = 0; c < numChannels; ++c)
                _updateModulation(c, lfoPhase + c * double(block.stereoPhase));
            lfoPhase += phaseStep;
            if (lfoPhase > twoPi)
                lfoPhase -= twoPi;
        }
        // Samples up to the next oscillator update share one schedule.
        const int run = std::min(n - start, lfoInterval - lfoCounter);
        // A run ends where the next update is due; a chunk may end partway through an interval,
        // and the next chunk resumes the count.
        lfoCounter = (lfoCounter + run) % lfoInterval;

        for (int c = 0; c < numChannels; ++c)
        {
            float* x = channels[c] + start;
            if (block.pitchDepth > 0.0f)
            {
                // Six taps around the sample `delay` behind the newest one:
                // y0 is delay + 1 places before the write position.
                float taps[6];
                // The ring is handled one sample at a time because delaySmoother moves the delay
                // on every sample.
                for (int i = 0; i < run; ++i)
                {
                    delayRing[c].writeBlock(0, 1, x + i);
                    delayRing[c].advance(1);
                    const float negative = -delaySmoother[c].current;
                    delaySmoother[c].advance();
                    // The floor of the negated delay splits it into a whole offset and a fraction:
                    // a delay of 4.3 gives whole -5 and fraction 0.7, and the taps are read
                    // starting from offset -8.
                    const float whole = std::floor(negative);
                    delayRing[c].readBlock(static_cast<int>(whole) - 3, 6, taps);
                    x[i] = audio::interpolateLagrange6(taps, negative - whole);
                }
            }
            float* one[1] = {x};
            // Gain and lowpass run after the delay, channel by channel, over a run that shares one
            // coefficient target.
            modulator[c].process(one, 1, run);
        }
        start += run;
    }

    // Each wet filter is skipped at its extreme setting, a 10 Hz low cut or a 25000 Hz high cut,
    // which count as off.
    if (parameters[paramWetLowCut].value > parameters[paramWetLowCut].minValue)
        lowCut.process(channels, numChannels, n);
    if (parameters[paramWetHighCut].value < parameters[paramWetHighCut].maxValue)
        highCut.process(channels, numChannels, n);

    // The dry signal is added after the wet filters, so the low and high cuts never affect it.
    if (dryGain > 0.0f)
        for (int c = 0; c < numChannels; ++c)
        {
            const float* dry = dryCopy[c];
            for (int i = 0; i < n; ++i)
                channels[c][i] += dry[i];
        }
}

} // namespace tessera::dspprocessors
