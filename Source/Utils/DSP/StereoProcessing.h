#pragma once

// Stereo width by cross-subtraction: L' = L - a R, R' = R - a L.
//
// a = 0 leaves the pair as it is, a = -1 gives L + R on both sides (mono at
// double level), a = 1 gives the side signal, L - R and R - L. No level
// correction. The width glides linearly over 32 samples unless set
// immediately. Audio thread only; nothing allocates.

#include "Utils/DSP/WaveShapers.h"

namespace tessera::audio
{

class StereoWidthSmooth
{
  public:
    // Useful range -1 .. 1.
    void setWidth(float v, bool immediate);
    // Channels 0 and 1 of data, in place.
    void processBlock(float** data, unsigned int numSamples);
    // The width jumps to its target.
    void reset() { widthRamp.jumpToTarget(); }

    float width = 0.0f;
    LinearRamp widthRamp = shaperRamp();
};

} // namespace tessera::audio
