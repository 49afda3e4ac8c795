// A bypassed plug-in keeps time: its input comes out delayed by exactly the
// latency it reports (which the host compensates), and switching bypass
// during playback crossfades instead of jumping.

#include "Conformance.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace conformance
{
namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

class Bypass : public testing::TestWithParam<Bundle>
{
};

TEST_P(Bypass, ImpulseComesOutAfterExactlyTheReportedLatency)
{
    auto plugin = load(GetParam(), rate, blockSize);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, rate, blockSize));
    setParameter(*plugin, "Bypass", 1.0f);

    constexpr int clickAt = 3000;
    juce::AudioBuffer<float> input = silence(2, int(rate * 0.5));
    for (int c = 0; c < 2; ++c)
        input.setSample(c, clickAt, 0.5f);
    const juce::AudioBuffer<float> output = processInBlocks(*plugin, input, blockSize);

    const int latency = plugin->getLatencySamples();
    ASSERT_GT(latency, 0);
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(output.getSample(c, clickAt + latency), 0.5f) << "channel " << c;
        float elsewhere = 0.0f;
        for (int i = 0; i < output.getNumSamples(); ++i)
            if (i != clickAt + latency)
                elsewhere = std::max(elsewhere, std::abs(output.getSample(c, i)));
        EXPECT_EQ(elsewhere, 0.0f) << "channel " << c;
    }
}

// The toggled output is the processed and the delayed input mixed by a gain
// that glides over 5 ms: out = dry + g (wet - dry), g moving 1/240 per sample
// at 48 kHz towards 0 while bypassed and towards 1 otherwise. A hard switch
// would miss this by the whole difference between the two signals.
TEST_P(Bypass, TogglingDuringASineCrossfades)
{
    // A slightly flat A (pulled in tune) and a sibilant tone (cut): both
    // plug-ins change this signal audibly.
    const int length = int(rate * 2.0);
    juce::AudioBuffer<float> input = sine(2, length, rate, 450.0, 0.25f);
    const juce::AudioBuffer<float> high = sine(2, length, rate, 7000.0, 0.25f);
    for (int c = 0; c < 2; ++c)
        input.addFrom(c, 0, high, c, 0, length);

    auto processed = load(GetParam(), rate, blockSize);
    auto toggled = load(GetParam(), rate, blockSize);
    ASSERT_NE(processed, nullptr);
    ASSERT_NE(toggled, nullptr);
    ASSERT_TRUE(prepare(*processed, 2, rate, blockSize));
    ASSERT_TRUE(prepare(*toggled, 2, rate, blockSize));
    const juce::AudioBuffer<float> wet = processInBlocks(*processed, input, blockSize);

    juce::AudioBuffer<float> output(input);
    std::vector<bool> bypassedAt(size_t(length), false);
    juce::MidiBuffer midi;
    bool bypassed = false;
    for (int start = 0, b = 0; start < length; start += blockSize, ++b)
    {
        if (b % 7 == 3)
        {
            bypassed = !bypassed;
            setParameter(*toggled, "Bypass", bypassed ? 1.0f : 0.0f);
        }
        const int n = std::min(blockSize, length - start);
        std::fill(bypassedAt.begin() + start, bypassedAt.begin() + start + n, bypassed);
        float* channels[2] = {output.getWritePointer(0, start), output.getWritePointer(1, start)};
        juce::AudioBuffer<float> block(channels, 2, n);
        toggled->processBlock(block, midi);
    }

    // An LV2 plug-in reports its latency through a port written while it runs.
    const int latency = toggled->getLatencySamples();
    ASSERT_EQ(latency, processed->getLatencySamples());
    const double step = 1.0 / (0.005 * rate);
    double gain = 1.0, worstMiss = 0.0, largestDifference = 0.0;
    for (int i = 0; i < length; ++i)
    {
        gain = bypassedAt[size_t(i)] ? std::max(0.0, gain - step) : std::min(1.0, gain + step);
        if (i < latency)
            continue;
        const double dry = input.getSample(0, i - latency);
        const double expected = dry + gain * (wet.getSample(0, i) - dry);
        worstMiss = std::max(worstMiss, std::abs(output.getSample(0, i) - expected));
        largestDifference = std::max(largestDifference, std::abs(wet.getSample(0, i) - dry));
    }
    EXPECT_GT(largestDifference, 0.05) << "the plug-in should change this signal";
    EXPECT_LT(worstMiss, 0.02) << "largest difference between processed and bypassed: " << largestDifference;
}

INSTANTIATE_TEST_SUITE_P(Bundles, Bypass, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
