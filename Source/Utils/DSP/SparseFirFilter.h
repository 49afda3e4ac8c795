#pragma once

// A mono FIR filter whose impulse response is a few taps at arbitrary sample
// offsets, each with its own gain: out[i] = sum of gain * in[i - offset].
//
// The input history lives in a power-of-two ring that holds more than
// blockSize + maxAllowedOffset samples, so the longest tap of the largest block
// still reads history that the block has not overwritten. Setting up (prepare,
// appendImpulse) may allocate; processBlock and reset do not. Audio thread
// only; in and out of processBlock may be the same buffer.

#include "Utils/DSP/CircularSampleBuffer.h"

#include <cstdint>
#include <vector>

namespace tessera::audio
{

class SparseFirFilter
{
  public:
    struct Impulse
    {
        int32_t offset; // samples of delay
        float gain;
    };

    // Largest block processBlock accepts and largest tap offset appendImpulse
    // accepts; grows the ring to the smallest power of two above their sum.
    void prepare(int blockSize, int maxAllowedOffset);

    void clearImpulses() { _impulses.clear(); }

    // Adds a tap; an offset outside [0, maxAllowedOffset] is reported.
    void appendImpulse(int offset, float gain);

    // Zeroes the input history.
    void reset() { history.clearAll(); }

    // Filters n samples (at most blockSize); needs at least one tap.
    void processBlock(const float* in, float* out, int n);

    const std::vector<Impulse>& impulses() const { return _impulses; }

  protected:
    void _growHistoryAbove(int samples);

    std::vector<Impulse> _impulses;
    int32_t _blockSize = 0;
    int32_t _maxAllowedOffset = 0;
    CircularSampleBuffer<float> history;
};

} // namespace tessera::audio
