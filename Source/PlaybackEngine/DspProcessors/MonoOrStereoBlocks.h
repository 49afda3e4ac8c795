#pragma once

// Helpers for processors of one or two channels: the format they accept, and
// long blocks taken in pieces by processors whose buffers are sized for
// maxBlockSize but which may be handed longer blocks directly.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <algorithm>

namespace tessera::dspprocessors
{

// Equal channel counts of 1 or 2, a supported rate and room for at least one sample.
inline bool isMonoOrStereoFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize)
{
    return numInputChannels == numOutputChannels && numInputChannels >= 1 && numInputChannels <= 2 &&
           isSupportedSampleRate(sampleRate) && maxBlockSize >= 1;
}

// Calls fn(pieceChannels, pieceLength) for consecutive pieces of at most maxChunk samples, in order.
template <typename Fn> void processInChunks(float** channels, int numChannels, int numSamples, int maxChunk, Fn&& fn)
{
    for (int done = 0; done < numSamples; done += maxChunk)
    {
        float* piece[2] = {channels[0] + done, numChannels > 1 ? channels[1] + done : nullptr};
        fn(piece, std::min(maxChunk, numSamples - done));
    }
}

} // namespace tessera::dspprocessors
