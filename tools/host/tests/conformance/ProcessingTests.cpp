// Processing the way hosts drive it: odd and large block sizes, every common
// sample rate, rate changes with and without releaseResources in between.

#include "Conformance.h"

#include <limits>

namespace conformance
{
namespace
{

// 8 and 16 kHz put the de-esser's factory band edges and shelf corner above
// the Nyquist frequency (telephone and speech material comes at those rates).
const std::vector<double> sampleRates{8000.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
const std::vector<int> blockSizes{1, 3, 64, 511, 4096, 8192};

// Full-scale noise, silence and a sine, each longer than the largest block.
juce::AudioBuffer<float> stimulus(double sampleRate)
{
    constexpr int part = 8192 + 1000;
    return concatenate({fullScaleNoise(2, part), silence(2, part), sine(2, part, sampleRate, 997.0, 0.9f)});
}

struct Mode
{
    const char* name;
    bool releaseBetweenRates;
};

void PrintTo(const Mode& mode, std::ostream* out)
{
    *out << mode.name;
}

class Processing : public testing::TestWithParam<std::tuple<Bundle, Mode>>
{
};

// One instance goes through every rate and block size; in one mode the host
// releases resources before each new rate, in the other it only prepares again.
TEST_P(Processing, CleanOutputAtEveryRateAndBlockSize)
{
    const auto& [bundle, mode] = GetParam();
    auto plugin = load(bundle, sampleRates.front(), blockSizes.front());
    ASSERT_NE(plugin, nullptr);
    const bool blockSizeInvariant = bundle.plugin == "Sibilo";

    for (double rate : sampleRates)
    {
        const juce::AudioBuffer<float> input = stimulus(rate);
        juce::AudioBuffer<float> reference;
        for (int blockSize : blockSizes)
        {
            if (mode.releaseBetweenRates)
                plugin->releaseResources();
            ASSERT_TRUE(prepare(*plugin, 2, rate, blockSize));
            const juce::AudioBuffer<float> output = processInBlocks(*plugin, input, blockSize);

            const Problems problems = findProblems(output);
            EXPECT_FALSE(problems.any()) << "rate " << rate << " block " << blockSize << ": " << describe(problems);

            if (blockSizeInvariant)
            {
                if (reference.getNumSamples() == 0)
                    reference = output;
                else
                    EXPECT_LE(maxDifference(output, reference), 1.0e-5f)
                        << "rate " << rate << " block " << blockSize << " differs from block " << blockSizes.front();
            }
            // Clear the state the stimulus left behind for the next prepare.
            processInBlocks(*plugin, silence(2, blockSize), blockSize);
        }
    }
    plugin->releaseResources();
}

class Decay : public testing::TestWithParam<Bundle>
{
};

// Decaying input must decay to exact zeros, not to a subnormal tail.
TEST_P(Decay, SilenceAfterNoiseHasNoSubnormals)
{
    auto plugin = load(GetParam());
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));
    processInBlocks(*plugin, fullScaleNoise(2, 48000), 512);
    const juce::AudioBuffer<float> tail = processInBlocks(*plugin, silence(2, 5 * 48000), 512);
    const Problems problems = findProblems(tail);
    EXPECT_FALSE(problems.any()) << describe(problems);
}

INSTANTIATE_TEST_SUITE_P(Bundles, Decay, testing::ValuesIn(allBundles()), bundleName);

class BadInput : public testing::TestWithParam<Bundle>
{
};

// A faulty plug-in upstream can hand over NaN, infinite or absurdly large
// samples. They must not crash the plug-in or corrupt its memory, and clean
// input must give clean output again: after the host's reset for VST3, by
// itself for LV2 (JUCE's LV2 host and wrapper pass no reset to the plug-in).
TEST_P(BadInput, NonFiniteOrHugeSamplesAreSurvived)
{
    const Bundle& bundle = GetParam();
    const std::vector<std::pair<const char*, float>> cases{
        {"NaN", std::numeric_limits<float>::quiet_NaN()},
        {"infinity", std::numeric_limits<float>::infinity()},
        {"1e30", 1.0e30f},
    };
    for (const auto& [name, value] : cases)
    {
        auto plugin = load(bundle);
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));

        juce::AudioBuffer<float> input = sine(2, 48000, 48000.0, 220.0, 0.5f);
        input.setSample(0, 5000, value);
        processInBlocks(*plugin, input, 512);

        if (bundle.format == "VST3")
            plugin->reset();
        const juce::AudioBuffer<float> after = processInBlocks(*plugin, sine(2, 48000, 48000.0, 220.0, 0.5f), 512);
        // The second half second: room for look-ahead and analysis windows to refill.
        juce::AudioBuffer<float> settled(2, 24000);
        for (int c = 0; c < 2; ++c)
            settled.copyFrom(c, 0, after, c, 24000, 24000);
        const Problems problems = findProblems(settled);
        EXPECT_FALSE(problems.any()) << "half a second to a second after one " << name
                                     << " sample: " << describe(problems);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, BadInput, testing::ValuesIn(allBundles()), bundleName);

std::string caseName(const testing::TestParamInfo<std::tuple<Bundle, Mode>>& info)
{
    const Bundle& bundle = std::get<0>(info.param);
    return bundle.plugin + "_" + bundle.format + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Bundles, Processing,
                         testing::Combine(testing::ValuesIn(allBundles()),
                                          testing::Values(Mode{"Release", true}, Mode{"NoRelease", false})),
                         caseName);

} // namespace
} // namespace conformance
