#include "Utils/DSP/MultiBandSplitters.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>

namespace tessera::audio
{

using IirBiquadFilter::BiquadCascade;
using IirBiquadFilter::Coeffs;

namespace
{
constexpr float twoPi = 6.2831855f;
constexpr float invSqrt2 = 0.70710678f;

// Stage counts of the twelve cascades; see the band formulas in processBlockStereo.
constexpr int stagesPerCascade[MultiBandSplitter5::numCascades] = {2, 1, 1, 2, 2, 2, 1, 2, 2, 1, 2, 2};
} // namespace

namespace
{
// The poles of a Butterworth (Q = 1/sqrt 2) section at freqHz, with the cosine
// and gain the numerators are built from.
struct CrossoverPoles
{
    float c, g;
    Coeffs<float> k;
};

CrossoverPoles crossoverPoles(float freqHz, float samplerate)
{
    const float w = twoPi * freqHz / samplerate;
    const float s = std::sin(w);
    const float c = std::cos(w);
    const float alpha = s * invSqrt2;
    const float g = 1.f / (1.f + alpha);
    Coeffs<float> k;
    k.a1 = -2.f * c * g;
    k.a2 = (1.f - alpha) * g;
    return {c, g, k};
}
} // namespace

Coeffs<float> designCrossoverLowPass(float freqHz, float samplerate)
{
    auto [c, g, k] = crossoverPoles(freqHz, samplerate);
    k.b0 = 0.5f * (1.f - c) * g;
    k.b1 = (1.f - c) * g;
    k.b2 = k.b0;
    return k;
}

Coeffs<float> designCrossoverHighPass(float freqHz, float samplerate)
{
    auto [c, g, k] = crossoverPoles(freqHz, samplerate);
    k.b0 = 0.5f * (1.f + c) * g;
    k.b1 = -(1.f + c) * g;
    k.b2 = k.b0;
    return k;
}

Coeffs<float> designCrossoverAllPass(float freqHz, float samplerate)
{
    const float w = twoPi * freqHz / samplerate;
    const float s = std::sin(w);
    const float c = std::cos(w);
    // alpha and g in double so that the numerator mirrors the denominator closely.
    const double alpha = static_cast<double>(s) / std::sqrt(2.0);
    const double g = 1.0 / (1.0 + alpha);
    Coeffs<float> k;
    k.a1 = static_cast<float>(-2.0 * c * g);
    k.a2 = static_cast<float>((1.0 - alpha) * g);
    k.b0 = k.a2;
    k.b1 = k.a1;
    k.b2 = static_cast<float>((1.0 + alpha) * g);
    return k;
}

MultiBandSplitter5::MultiBandSplitter5()
{
    lowPassCoeffs.reserve(2);
    highPassCoeffs.reserve(2);
    allPassCoeffs.reserve(1);
}

void MultiBandSplitter5::configure(float samplerate)
{
    TESSERA_ASSERT(samplerate > 0.f);
    // A rate that is not positive would design unstable sections: keep the previous one.
    if (!(samplerate > 0.f))
        return;
    this->samplerate = samplerate;
    for (int i = 0; i < numCascades; ++i)
        cascades[static_cast<size_t>(i)].allocateForNumStages(stagesPerCascade[i]);
}

void MultiBandSplitter5::setCrossoverFreq(unsigned int crossoverIndex, float freqHz)
{
    // There are four crossovers; anything else would index past xoversHz.
    TESSERA_ASSERT(crossoverIndex < numCrossovers);
    if (crossoverIndex >= numCrossovers)
        return;

    TESSERA_ASSERT((crossoverIndex == 3) || (freqHz <= xoversHz[crossoverIndex + 1]));
    TESSERA_ASSERT((crossoverIndex == 0) || (freqHz >= xoversHz[crossoverIndex - 1]));

    xoversHz[crossoverIndex] = freqHz;
    if (samplerate == 0.f)
        return;

    lowPassCoeffs.assign(2, designCrossoverLowPass(freqHz, samplerate));
    highPassCoeffs.assign(2, designCrossoverHighPass(freqHz, samplerate));
    if (crossoverIndex != 1)
        allPassCoeffs.assign(1, designCrossoverAllPass(freqHz, samplerate));

    switch (crossoverIndex)
    {
    case 0:
        cascades[3].setTargetCoefficients(lowPassCoeffs);
        cascades[4].setTargetCoefficients(highPassCoeffs);
        cascades[6].setTargetCoefficients(allPassCoeffs);
        break;
    case 1:
        cascades[0].setTargetCoefficients(lowPassCoeffs);
        cascades[5].setTargetCoefficients(highPassCoeffs);
        break;
    case 2:
        cascades[7].setTargetCoefficients(lowPassCoeffs);
        cascades[8].setTargetCoefficients(highPassCoeffs);
        cascades[1].setTargetCoefficients(allPassCoeffs);
        break;
    case 3:
        cascades[10].setTargetCoefficients(lowPassCoeffs);
        cascades[11].setTargetCoefficients(highPassCoeffs);
        cascades[2].setTargetCoefficients(allPassCoeffs);
        cascades[9].setTargetCoefficients(allPassCoeffs);
        break;
    default: break;
    }
}

void MultiBandSplitter5::reset()
{
    for (auto& cascade : cascades)
        cascade.reset();
}

float MultiBandSplitter5::getCrossoverFreq(unsigned int crossoverIndex) const
{
    TESSERA_ASSERT(crossoverIndex < numCrossovers);
    return crossoverIndex < numCrossovers ? xoversHz[crossoverIndex] : 0.f;
}

const BiquadCascade<float>& MultiBandSplitter5::getCascade(int index) const
{
    TESSERA_ASSERT(index >= 0 && index < numCascades);
    return cascades[static_cast<size_t>(std::clamp(index, 0, numCascades - 1))];
}

// Band b goes to (out[2b], out[2b+1]):
//   band 0 = LP(x0) AP(x3) AP(x2) LP(x1)
//   band 1 = HP(x0) AP(x3) AP(x2) LP(x1)
//   band 2 = AP(x3) LP(x2) AP(x0) HP(x1)
//   band 3 = LP(x3) HP(x2) AP(x0) HP(x1)
//   band 4 = HP(x3) HP(x2) AP(x0) HP(x1)
// Every band sees the all-passes of the crossovers it does not split at, so the
// bands sum to an all-pass copy of the input.
void MultiBandSplitter5::processBlockStereo(const float* (&in)[2], float* (&out)[10], unsigned int numSamples)
{
    TESSERA_ASSERT(in[0] && in[1]);
    TESSERA_ASSERT((in[0] != out[0]) && (in[1] != out[1]));
    TESSERA_ASSERT(out[0] && out[1] && out[2] && out[3] && out[4] && out[5] && out[6] && out[7] && out[8] && out[9]);
    for (const float* p : in)
        if (p == nullptr)
            return;
    for (float* p : out)
        if (p == nullptr)
            return;

    const int n = static_cast<int>(numSamples);
    float** band0 = &out[0];
    float** band1 = &out[2];
    float** band2 = &out[4];
    float** band3 = &out[6];
    float** band4 = &out[8];
    const float* band0In[2] = {out[0], out[1]};
    const float* band3In[2] = {out[6], out[7]};

    cascades[0].process(in, band0, 2, n);
    cascades[1].process(band0, 2, n);
    cascades[2].process(band0, 2, n);
    cascades[4].process(band0In, band1, 2, n);
    cascades[3].process(band0, 2, n);

    cascades[5].process(in, band3, 2, n);
    cascades[6].process(band3, 2, n);
    cascades[7].process(band3In, band2, 2, n);
    cascades[9].process(band2, 2, n);
    cascades[8].process(band3, 2, n);
    cascades[11].process(band3In, band4, 2, n);
    cascades[10].process(band3, 2, n);
}

} // namespace tessera::audio
