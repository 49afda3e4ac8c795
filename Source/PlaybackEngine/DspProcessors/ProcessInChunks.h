#pragma once

// Splits a block of one or two channels into consecutive pieces of at most
// maxChunk samples, for processors whose buffers are sized for maxBlockSize
// but which may be handed longer blocks directly.

#include <algorithm>

namespace tessera::dspprocessors
{

// Calls fn(pieceChannels, pieceLength) for each piece, in order.
template <typename Fn> void processInChunks(float** channels, int numChannels, int numSamples, int maxChunk, Fn&& fn)
{
    for (int done = 0; done < numSamples; done += maxChunk)
    {
        float* piece[2] = {channels[0] + done, numChannels > 1 ? channels[1] + done : nullptr};
        fn(piece, std::min(maxChunk, numSamples - done));
    }
}

} // namespace tessera::dspprocessors
