#pragma once

// Two block wave-shapers run on the bands and the output of the mastering chain.
//
// SinExciter adds harmonics: each sample is driven into a sine curve (blended
// with a straight line by sineAmount), negative half-waves are flattened a
// little more (asymmetry, which brings even harmonics), and the result is
// mixed with the dry signal. A drive below 1 is made up on the wet path.
//
// VariableClipper clips at a threshold; its corner can be rounded into a
// quadratic soft knee of half-width transitionWidth x threshold, continuous in
// value and slope. It reports whether the last block went past the knee.
//
// Every setting glides linearly over 32 samples unless set immediately. Audio
// thread only; nothing allocates.

#include "Utils/DSP/LinearRamp.h"

namespace tessera::audio
{

constexpr double shaperGlideLength = 32.0;

// A ramp for shaper settings: 32 samples long, starting at value.
inline LinearRamp shaperRamp(float value = 0.0f)
{
    LinearRamp ramp(value);
    ramp.length = shaperGlideLength;
    return ramp;
}

// Sets a ramp's target; immediate also moves it there at once.
inline void setRamp(LinearRamp& ramp, float value, bool immediate)
{
    ramp.setTarget(value);
    if (immediate)
        ramp.jumpToTarget();
}

class SinExciter
{
  public:
    SinExciter();

    // v in [0, 1]: linear drive 10^(v - 0.5), so 0, 0.5 and 1 give 0.316, 1 and 3.162.
    void setDrive(float v, bool immediate);
    // v in [0, 1]: share of the shaped signal.
    void setMix(float v, bool immediate);
    // The shape of the curve; the system uses 1 and 0.3 (the defaults), set at once.
    void setShape(float sineAmount, float asymmetry);

    // Channels 0 .. numChannels-1 of data, in place. A mix resting at 0 leaves the block untouched.
    void processBlock(float** data, unsigned int numSamples);
    // Every setting jumps to its target.
    void reset();

    int numChannels = 0;
    float sineAmount = 1.0f;
    float asymmetry = 0.3f;
    float drive = 0.0f;
    float mix = 0.1f;
    LinearRamp sineAmountRamp = shaperRamp(), asymmetryRamp = shaperRamp(), driveRamp = shaperRamp(),
               mixRamp = shaperRamp();
};

class VariableClipper
{
  public:
    // Linear clipping level.
    void setThreshold(float linear, bool immediate);
    // Knee half-width as a fraction of the threshold, in [0, 1) (1 is taken as the largest float below it).
    void setTransitionWidth(float v, bool immediate);

    // Channels 0 .. numChannels-1 of ins into outs (which may be the same buffers).
    void processBlock(const float** ins, float** outs, unsigned int numSamples);
    // Both settings jump to their targets; the clip indicator clears.
    void reset();

    int numChannels = 0;
    float threshold = 1.0f;
    float transitionWidth = 0.0f;
    // Whether the last block went past threshold + width.
    bool clipped = false;
    LinearRamp thresholdRamp = shaperRamp(), transitionWidthRamp = shaperRamp();
};

} // namespace tessera::audio
