#pragma once

// Shared helpers of the pitch-correction tests: a processor set up the way the
// chain does it, block-wise processing that records the shift factor after
// every analysis step, and test tones (harmonic, so that the autocorrelation
// cannot lock onto a pure sine by accident).

#include "../timeandpitch/ToneAnalysis.h"

#include "PlaybackEngine/DspProcessors/TunaloProcessor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace tunalo_test
{

using tessera::dspprocessors::TunaloProcessor;
using P = TunaloProcessor;

constexpr double kSampleRate = 48000.0;

// Frequency of pitch class `semitonesFromA` (0 = A, 3 = C, ...) in the octave of `aHz`, detuned by `cents`.
inline double noteHz(double aHz, double semitonesFromA, double cents = 0.0)
{
    return aHz * std::exp2((semitonesFromA * 100.0 + cents) / 1200.0);
}

// Bit pattern of the twelve note switches for a list of pitch classes.
inline std::vector<std::pair<int, float>> onlyNotes(std::initializer_list<int> pitchClasses)
{
    std::vector<std::pair<int, float>> settings;
    for (int pc = 0; pc < 12; ++pc)
    {
        const bool on = std::find(pitchClasses.begin(), pitchClasses.end(), pc) != pitchClasses.end();
        settings.emplace_back(P::paramFirstNote + pc, on ? 1.f : 0.f);
    }
    return settings;
}

// setFormat, parameter values through setPropertyValue, then reset: the order the chain uses.
inline std::unique_ptr<TunaloProcessor> makeTunalo(const std::vector<std::pair<int, float>>& settings = {},
                                                   int numChannels = 1, int maxBlockSize = 1024,
                                                   double sampleRate = kSampleRate)
{
    auto processor = std::make_unique<TunaloProcessor>();
    processor->setFormat(numChannels, numChannels, sampleRate, maxBlockSize);
    for (const auto& [index, value] : settings)
        processor->setPropertyValue(0, index, value);
    processor->reset();
    return processor;
}

// Runs a mono signal through the processor in place in blocks of blockSize.
// Returns the shift factor seen after each block (one analysis per 512 samples
// when blockSize is 512).
inline std::vector<float> processInBlocks(TunaloProcessor& processor, std::vector<float>& audio, int blockSize)
{
    std::vector<float> factors;
    for (size_t start = 0; start < audio.size(); start += size_t(blockSize))
    {
        const int n = int(std::min(size_t(blockSize), audio.size() - start));
        float* channels[1] = {audio.data() + start};
        processor.process(channels, n);
        factors.push_back(processor.getPitchFactor());
    }
    return factors;
}

// Shift in semitones that a factor applies.
inline double semitones(double factor)
{
    return 12.0 * std::log2(factor);
}

} // namespace tunalo_test
