/*
 * Runs a doubler: each input channel drives one copy that is pitch-shifted, delayed, scaled and,
 * in stereo, panned over both outputs. All copies are summed into per-output ring buffers together
 * with the dry signal. setFormat must run first, because it prepares the shifters, takes their
 * latency and sizes the rings. process() splits long blocks so that no chunk exceeds maxBlockSize.
 * Each chunk adds every source at its own offset ahead of the read position. It then reads one
 * block at offset 0 and clears it, so the next chunk starts adding from zero.
 */
#include "PlaybackEngine/DspProcessors/DoublerProcessor.h"

#include "CoreUtils/Utils/Assert.h"
#include "PlaybackEngine/DspProcessors/MonoOrStereoBlocks.h"

#include <cmath>

namespace tessera::dspprocessors
{

DoublerProcessor::DoublerProcessor()
{
    parameters = {
        {"LevelDry", -60.0f, 0.0f, 0.0f, 0},   {"DetuneL", -100.0f, 100.0f, -5.0f, 0},
        {"DetuneR", -100.0f, 100.0f, 5.0f, 0}, {"LevelL", -60.0f, 0.0f, -12.0f, 0},
        {"LevelR", -60.0f, 0.0f, -12.0f, 0},   {"DelayMsL", 0.0f, 200.0f, 31.0f, 0},
        {"DelayMsR", 0.0f, 200.0f, 41.0f, 0},  {"PanL", -1.0f, 1.0f, -0.25f, 0},
        {"PanR", -1.0f, 1.0f, 0.25f, 0},
    };
}

void DoublerProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    processingInfoStruct->latencySamples = latency;
    processingInfoStruct->tempoSynced = false;
}

bool DoublerProcessor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    if (!isMonoOrStereoFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_))
        return false;

    Processor::setFormat(numInputChannels_, numOutputChannels_, sampleRate_, maxBlockSize_);
    for (int c = 0; c < numOutputChannels; ++c)
    {
        // The latency is taken from the shifters after preparing them, and the last prepared one
        // sets it.
        shifter[c].prepare(sampleRate);
        latency = shifter[c].getLatencySamples();
    }
    // Rounds to the nearest sample. At 48000 Hz this gives 9600; with a latency of 1024 and blocks
    // of 512 the rings hold 11136 samples.
    const int maxDelay = static_cast<int>(maxDelaySeconds * sampleRate + 0.5);
    for (int c = 0; c < numOutputChannels; ++c)
        outputRing[c].ensureSize(latency + maxBlockSize + maxDelay);
    return true;
}

void DoublerProcessor::reset()
{
    // Both slots are cleared whatever the format, so a mono setup leaves no stale state in the
    // second slot.
    for (int c = 0; c < 2; ++c)
    {
        shifter[c].reset();
        outputRing[c].clearAll();
    }
}

void DoublerProcessor::process(float** channels, int numSamples)
{
    // An empty ring means setFormat has not succeeded yet, and the block is left untouched.
    if (channels == nullptr || numSamples < 1 || outputRing[0].getAllocatedSize() == 0)
        return;
    // The rings hold one block of maxBlockSize beyond the longest delay; longer
    // blocks are taken in pieces.
    processInChunks(channels, numOutputChannels, numSamples, maxBlockSize,
                    [this](float** piece, int n) { _processChunk(piece, n); });
}

void DoublerProcessor::_processChunk(float** channels, int n)
{
    const int numChannels = numOutputChannels;

    // Dry path, as late as the copies' shifters.
    const float dryGain = std::pow(10.0f, 0.05f * parameters[paramLevelDry].value);
    for (int c = 0; c < numChannels; ++c)
        outputRing[c].writeAddBlockWithGain(latency, n, channels[c], dryGain);

    // One copy per input channel: channel 0 is the left copy, channel 1 the right one.
    for (int i = 0; i < numChannels; ++i)
    {
        const Parameter& level = parameters[size_t(paramLevelL + i)];
        // A copy at the bottom of its range is skipped before its shifter runs, so its history
        // stays as it was.
        if (level.value <= level.minValue)
            continue;

        const float cents = parameters[size_t(paramDetuneL + i)].value;
        // The shifter works on channels[i] in place, which is why the dry path was written first.
        // Cents over 1200 become a pitch ratio: -5 cents gives about 0.99712.
        shifter[i].process(channels[i], n, std::exp2(cents * 0.00083333335f));

        const float gain = std::pow(10.0f, 0.05f * level.value);
        const float delaySeconds = parameters[size_t(paramDelayMsL + i)].value * 0.001f;
        // For example, 31 ms at 48000 Hz rounds to 1488 samples past the read position.
        const int offset = static_cast<int>(double(delaySeconds) * sampleRate + 0.5);
        if (numChannels == 2)
        {
            const float pan = parameters[size_t(paramPanL + i)].value;
            // With a pan of 0.25 the left gain is 0.75 and the right gain 1.25, before the level
            // is applied.
            outputRing[0].writeAddBlockWithGain(offset, n, channels[i], panGainLeft(pan) * gain);
            outputRing[1].writeAddBlockWithGain(offset, n, channels[i], panGainRight(pan) * gain);
        }
        else
        {
            // In mono only i = 0 exists, so the single copy goes straight to ring 0.
            outputRing[i].writeAddBlockWithGain(offset, n, channels[i], gain);
        }
    }

    for (int c = 0; c < numChannels; ++c)
    {
        // Clearing what has been read leaves zeros for later add-writes once the ring wraps
        // around.
        outputRing[c].readAndClearBlock(0, n, channels[c]);
        outputRing[c].advance(n);
    }
}

} // namespace tessera::dspprocessors
