/*
 * Keeps a ring of past input and a list of taps; prepare and appendImpulse size the ring, and
 * processBlock stores each block in the ring before summing every tap's gained, delayed read into
 * out.
 */
#include "Utils/DSP/SparseFirFilter.h"

#include "CoreUtils/Utils/Assert.h"

namespace tessera::audio
{

void SparseFirFilter::_growHistoryAbove(int samples)
{
    // ensureSize rounds up to a power of two; asking for one more sample
    // makes the ring strictly larger than `samples`.
    if (samples >= history.getAllocatedSize())
    {
        history.ensureSize(samples + 1);
        // Growing discards the stored history, so taps added while running start from silence.
        history.clearAll();
    }
}

void SparseFirFilter::prepare(int blockSize, int maxAllowedOffset)
{
    _blockSize = blockSize;
    _maxAllowedOffset = maxAllowedOffset;
    _growHistoryAbove(blockSize + maxAllowedOffset);
}

void SparseFirFilter::appendImpulse(int offset, float gain)
{
    TESSERA_ASSERT(offset >= 0 && offset <= _maxAllowedOffset);
    _impulses.push_back({offset, gain});
    _growHistoryAbove(offset);
}

void SparseFirFilter::processBlock(const float* in, float* out, int n)
{
    TESSERA_ASSERT(n <= _blockSize);
    TESSERA_ASSERT(_impulses.size() > 0);
    if (n <= 0 || _impulses.empty() || history.getAllocatedSize() == 0)
        return;

    // The block is stored before any read, so out may be the same buffer as in.
    history.writeBlock(0, n, in);
    history.readBlockWithGain(-_impulses[0].offset, n, out, _impulses[0].gain);
    for (size_t t = 1; t < _impulses.size(); ++t)
        history.readAddBlockWithGain(-_impulses[t].offset, n, out, _impulses[t].gain);
    // Advancing only after all reads lets the next block's negative offsets reach back into this
    // one.
    history.advance(n);
}

} // namespace tessera::audio
