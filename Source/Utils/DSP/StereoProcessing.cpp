/*
 * Applies the gliding width sample by sample, crossing each left/right pair in place.
 */
#include "Utils/DSP/StereoProcessing.h"

#include "CoreUtils/Utils/Assert.h"

namespace tessera::audio
{

void StereoWidthSmooth::setWidth(float v, bool immediate)
{
    width = v;
    setRamp(widthRamp, width, immediate);
}

void StereoWidthSmooth::processBlock(float** data, unsigned int numSamples)
{
    float** const outs = data;
    TESSERA_ASSERT(outs && outs[0] && outs[1]);
    if (outs == nullptr || outs[0] == nullptr || outs[1] == nullptr)
        return;
    for (unsigned int i = 0; i < numSamples; ++i)
    {
        // The ramp advances once per sample, so a width change glides within a block.
        widthRamp.advance();
        const float a = widthRamp.current;
        // Both inputs are read first, so R' is computed from the original L rather than from L'.
        const float L = data[0][i], R = data[1][i];
        data[0][i] = L - a * R;
        data[1][i] = R - a * L;
    }
}

} // namespace tessera::audio
