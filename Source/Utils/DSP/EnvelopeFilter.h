#pragma once

// One-pole envelope follower over one or more channels.
//
// The channels are averaged (signed), rectified, clamped to [clampLow,
// clampHigh] and followed with an attack coefficient while the level rises and
// a release coefficient while it falls. Times are given in milliseconds
// together with the fraction of a step the envelope must cover in that time
// (0.99: the time to reach 99 % of a step).
//
// Threading: owned by a processor and used on the thread that runs it.
// processBlock allocates nothing; pow runs only when a time or the format changes.

#include <limits>

namespace tessera::audio
{

class EnvelopeFilter
{
  public:
    // Stores the format, recomputes both coefficients and clears the envelope.
    void prepare(int numChannels, float sampleRate);

    // Bounds of the rectified input; requires 0 <= low <= high.
    void setClamping(float low, float high);

    // Sets the follower state directly (e.g. to restart at a target level).
    void setEnvelope(float value) { envelope = value; }
    float getEnvelope() const { return envelope; }

    // ms >= 0; fraction in [0, 1) is the part of a step covered after ms.
    void setAttackMs(float ms, float fraction);
    void setReleaseMs(float ms, float fraction);

    float getAttackCoeff() const { return attackCoeff; }
    float getReleaseCoeff() const { return releaseCoeff; }

    // Reads channels 0 .. numChannels-1 of ins and writes the envelope, one
    // value per sample, into outs[0] only (which may alias ins[0]).
    void processBlock(const float** ins, float** outs, unsigned int numSamples);

    // Per-sample coefficient: (1 - fraction)^(1000 / (sampleRate * ms)); 0 (follow at once)
    // when ms or the rate is 0.
    static float coefficientFor(float ms, float fraction, float sampleRate);

  private:
    void _updateCoefficients();

    int numChannels = 0;
    float sampleRate = 0.0f;
    float clampLow = 0.0f;
    float clampHigh = std::numeric_limits<float>::infinity();
    float envelope = 0.0f;
    float attackMs = 0.0f;
    float releaseMs = 0.0f;
    float attackFraction = 0.0f;
    float releaseFraction = 0.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
};

} // namespace tessera::audio
