#pragma once

// Shared helpers of the de-esser tests: a processor set up the way the chain
// does it, block-wise processing of whole buffers, and measurements of what a
// listener hears (tone amplitudes, band energies, frequency responses).

#include "PlaybackEngine/DspProcessors/DeEsserProcessor.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace deesser_test
{

using tessera::dspprocessors::DeEsserProcessor;
using testsignals::addInto;
using testsignals::Audio;
using testsignals::noise;
using testsignals::pi;
using testsignals::responseDb;
using testsignals::sine;
using testsignals::toDb;
using testsignals::toneAmplitude;

// setFormat, parameter values through setPropertyValue, then reset: the order the chain uses.
inline std::unique_ptr<DeEsserProcessor> makeDeEsser(int numChannels, double sampleRate,
                                                     const std::vector<std::pair<int, float>>& settings = {},
                                                     int maxBlockSize = 1024)
{
    auto processor = std::make_unique<DeEsserProcessor>();
    processor->setFormat(numChannels, numChannels, sampleRate, maxBlockSize);
    for (const auto& [index, value] : settings)
        processor->setPropertyValue(0, index, value);
    processor->reset();
    return processor;
}

// Processes the buffers in place in consecutive blocks of blockSize samples.
inline void processInBlocks(DeEsserProcessor& processor, Audio& audio, int blockSize)
{
    const int total = static_cast<int>(audio[0].size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        float* channels[2] = {nullptr, nullptr};
        int numChannels = 0;
        for (auto& buffer : audio)
            if (numChannels < 2)
                channels[numChannels++] = buffer.data() + start;
        processor.process(channels, n);
    }
}

// Energy of x[start, start + length) between loHz and hiHz (Hann window, DFT bins in the band).
inline double bandEnergy(const std::vector<float>& x, int start, int length, double loHz, double hiHz,
                         double sampleRate)
{
    std::vector<double> windowed(static_cast<size_t>(length));
    for (int n = 0; n < length; ++n)
        windowed[size_t(n)] = (0.5 - 0.5 * std::cos(2.0 * pi * (n + 0.5) / length)) * x[size_t(start + n)];

    const int firstBin = static_cast<int>(std::ceil(loHz * length / sampleRate));
    const int lastBin = std::min(static_cast<int>(std::floor(hiHz * length / sampleRate)), length / 2);
    double energy = 0.0;
    for (int k = firstBin; k <= lastBin; ++k)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * pi * k / length);
        std::complex<double> rotor = 1.0;
        std::complex<double> sum = 0.0;
        for (int n = 0; n < length; ++n)
        {
            sum += windowed[size_t(n)] * rotor;
            rotor *= step;
        }
        energy += std::norm(sum);
    }
    return energy;
}

} // namespace deesser_test
