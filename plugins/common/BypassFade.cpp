/*
 * Blends the latency-delayed input into the processed buffer in place, stepping the gain once per
 * sample; at its target gain a block is left processed or overwritten by input.
 */
#include "common/BypassFade.h"

#include <algorithm>
#include <cstring>

namespace Vantor
{

void BypassFade::setFadeLength(int numSamples)
{
    step = 1.0f / float(std::max(1, numSamples));
}

void BypassFade::mix(float* const* wet, const float* const* dry, int numChannels, int numSamples, bool bypassed)
{
    const float target = bypassed ? 0.0f : 1.0f;
    if (gain == target)
    {
        if (bypassed)
            for (int c = 0; c < numChannels; ++c)
                std::memcpy(wet[c], dry[c], sizeof(float) * size_t(numSamples));
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // Clamped at 0 or 1, the gain ends exactly on its target, so the equality check above
        // matches again; fading from 1 with step 1/240 reaches 0 after 240 samples.
        gain = bypassed ? std::max(0.0f, gain - step) : std::min(1.0f, gain + step);
        for (int c = 0; c < numChannels; ++c)
            wet[c][i] = dry[c][i] + gain * (wet[c][i] - dry[c][i]);
    }
}

} // namespace Vantor
