#pragma once

// A delay line of a whole number of samples for up to maxNumChannels channels.
//
// Each channel has its own ring. Changing the delay clears every ring, so a new
// delay restarts from silence instead of replaying audio from another delay.
// Audio thread only; setDelaySamples allocates when the delay grows past the
// ring, so owners set their largest delay in setFormat.

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/CircularSampleBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tessera::audio
{

template <typename SampleT, int maxNumChannels> class SampleDelay
{
  public:
    // Sets the delay in samples (>= 0). An unchanged value keeps the line as it is.
    void setDelaySamples(int delay_samples)
    {
        TESSERA_ASSERT(delay_samples >= 0);
        delay_samples = std::max(delay_samples, 0);
        if (delay_samples == _delaySamples)
            return;
        _delaySamples = delay_samples;
        for (auto& ring : _rings)
        {
            ring.ensureSize(_delaySamples);
            ring.clearAll();
        }
    }

    int getDelaySamples() const noexcept { return _delaySamples; }

    // Delays channels[0..numCh) in place by exactly the set number of samples.
    void processBlock(SampleT** channels, int numCh, int numSamples)
    {
        TESSERA_ASSERT(numCh <= maxNumChannels);
        if (_delaySamples == 0)
            return;
        numCh = std::min(numCh, maxNumChannels);

        // Chunks of at most the delay: the delayed samples of a chunk are all
        // read before the chunk's input is stored, which also covers a delay
        // equal to the ring length (read and write then hit the same slots).
        constexpr int kChunk = 64;
        SampleT delayed[kChunk];
        const int chunkLimit = std::min(kChunk, _delaySamples);
        for (int c = 0; c < numCh; ++c)
        {
            CircularSampleBuffer<SampleT>& ring = _rings[static_cast<size_t>(c)];
            SampleT* io = channels[c];
            for (int done = 0; done < numSamples;)
            {
                const int n = std::min(chunkLimit, numSamples - done);
                ring.readBlock(-_delaySamples, n, delayed);
                ring.writeBlock(0, n, io + done);
                ring.advance(n);
                std::memcpy(io + done, delayed, sizeof(SampleT) * static_cast<size_t>(n));
                done += n;
            }
        }
    }

  private:
    std::array<CircularSampleBuffer<SampleT>, static_cast<size_t>(maxNumChannels)> _rings;
    int _delaySamples = 0;
};

} // namespace tessera::audio
