#pragma once

// Mixes a plug-in's processed signal with its input, delayed by the reported
// latency, by a gain that glides between "processed" (1) and "bypassed" (0):
// switching bypass during playback crossfades over a few milliseconds instead
// of clicking. No JUCE; audio thread only, allocates nothing.

namespace Vantor
{

class BypassFade
{
  public:
    // Length of a whole crossfade in samples (at least 1).
    void setFadeLength(int numSamples);

    // wet holds the processed signal and receives the result; dry is the
    // input delayed by the same latency. The gain moves one step per sample
    // towards 0 when bypassed, towards 1 otherwise.
    void mix(float* const* wet, const float* const* dry, int numChannels, int numSamples, bool bypassed);

    // 1 = processed only, 0 = delayed input only.
    float processedGain() const { return gain; }

  private:
    float gain = 1.0f;
    float step = 1.0f / 240.0f;
};

} // namespace Vantor
