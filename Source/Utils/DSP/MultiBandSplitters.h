#pragma once

// Stereo five-band crossover: 4th-order Linkwitz-Riley splits at four
// frequencies, with all-pass compensation so that every band passes the same
// all-pass responses and the five bands sum to an all-pass copy of the input.
//
// Set up with configure(), then setCrossoverFreq() for indices 0..3, then
// reset(). Until then the cascades have no stages. Processing allocates nothing.

#include "Utils/DSP/IirBiquadCascade.h"

#include <array>
#include <vector>

namespace tessera::audio
{

// The crossover sections (Butterworth, Q = 1/sqrt 2, bilinear). Two low-pass
// (high-pass) sections in series make a 4th-order Linkwitz-Riley low-pass
// (high-pass); the all-pass has the same poles.
IirBiquadFilter::Coeffs<float> designCrossoverLowPass(float freqHz, float samplerate);
IirBiquadFilter::Coeffs<float> designCrossoverHighPass(float freqHz, float samplerate);
IirBiquadFilter::Coeffs<float> designCrossoverAllPass(float freqHz, float samplerate);

class MultiBandSplitter5
{
  public:
    static constexpr int numBands = 5;
    static constexpr int numCrossovers = 4;
    static constexpr int numCascades = 12;

    MultiBandSplitter5();

    // Stores the rate and reserves every cascade's stages. Designs nothing.
    void configure(float samplerate);

    // crossoverIndex 0..3; the frequencies must stay in ascending order. Before
    // configure() only the frequency is stored.
    void setCrossoverFreq(unsigned int crossoverIndex, float freqHz);

    void reset();

    // out[2b], out[2b+1] receive the left and right channel of band b (0 lowest).
    // in is read again after bands 0 and 1 are written, so it must not share
    // buffers with any output.
    void processBlockStereo(const float* (&in)[2], float* (&out)[10], unsigned int numSamples);

    float getSamplerate() const { return samplerate; }
    float getCrossoverFreq(unsigned int crossoverIndex) const;
    const IirBiquadFilter::BiquadCascade<float>& getCascade(int index) const;

  private:
    float samplerate = 0.f;
    std::array<float, numCrossovers> xoversHz = {120.f, 1500.f, 5000.f, 10000.f};
    std::array<IirBiquadFilter::BiquadCascade<float>, numCascades> cascades;
    // Scratch target lists, sized once so that redesigns do not allocate.
    std::vector<IirBiquadFilter::Coeffs<float>> lowPassCoeffs;
    std::vector<IirBiquadFilter::Coeffs<float>> highPassCoeffs;
    std::vector<IirBiquadFilter::Coeffs<float>> allPassCoeffs;
};

} // namespace tessera::audio
