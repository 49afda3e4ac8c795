// A bypassed plug-in keeps time: its input comes out delayed by exactly the
// latency it reports (which the host compensates), and switching bypass
// during playback crossfades instead of jumping.

#include "Conformance.h"

#include <cmath>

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
// g: out = dry + g (wet - dry). Where the two differ enough to read g, it must
// stay within [0, 1] and move no faster than a 2 ms fade, yet reach both ends.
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
    const int latency = toggled->getLatencySamples();

    juce::AudioBuffer<float> output(input);
    juce::MidiBuffer midi;
    for (int start = 0, b = 0; start < length; start += blockSize, ++b)
    {
        if (b % 7 == 3)
            setParameter(*toggled, "Bypass", (b / 7) % 2 == 0 ? 1.0f : 0.0f);
        const int n = std::min(blockSize, length - start);
        float* channels[2] = {output.getWritePointer(0, start), output.getWritePointer(1, start)};
        juce::AudioBuffer<float> block(channels, 2, n);
        toggled->processBlock(block, midi);
    }

    const double maxStepPerSample = 1.0 / (0.002 * rate);
    int previous = -1;
    double previousGain = 1.0, lowest = 1.0, highest = 0.0;
    int betweenEnds = 0;
    for (int i = latency; i < length; ++i)
    {
        const double dry = input.getSample(0, i - latency);
        const double difference = wet.getSample(0, i) - dry;
        if (std::abs(difference) < 0.05)
            continue;
        const double gain = (output.getSample(0, i) - dry) / difference;
        ASSERT_GE(gain, -0.01) << "at sample " << i;
        ASSERT_LE(gain, 1.01) << "at sample " << i;
        if (previous >= 0)
            ASSERT_LE(std::abs(gain - previousGain), (i - previous) * maxStepPerSample + 0.01)
                << "a jump at sample " << i << " from " << previousGain << " to " << gain;
        lowest = std::min(lowest, gain);
        highest = std::max(highest, gain);
        if (gain > 0.1 && gain < 0.9)
            ++betweenEnds;
        previous = i;
        previousGain = gain;
    }
    EXPECT_LT(lowest, 0.01);
    EXPECT_GT(highest, 0.99);
    EXPECT_GT(betweenEnds, 0) << "no crossfade seen";
}

INSTANTIATE_TEST_SUITE_P(Bundles, Bypass, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
