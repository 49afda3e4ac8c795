/*
 * Checks that SampleDelay shifts every channel by exactly the set number of samples across any
 * block split, keeps its line when the same delay is set again but restarts from silence on a new
 * one, reports too many channels or a negative delay, and allocates nothing while processing.
 * runStereo feeds ramps so that each output value names the input sample it came from, and the
 * parameterised cases vary the delay against the block size.
 */
#include "Utils/DSP/SampleDelay.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tessera::audio::SampleDelay;

namespace
{

// Runs two channels of distinct ramps through the delay in blocks of the given
// size and returns the output of each channel.
std::vector<std::vector<float>> runStereo(SampleDelay<float, 2>& delay, int total, int blockSize, float start = 1.f)
{
    // Each channel is its own buffer and is processed in place, so the returned vectors hold the
    // delayed output.
    std::vector<std::vector<float>> io(2, std::vector<float>(static_cast<size_t>(total)));
    // With start 1 the left channel is 1, 2, 3… and the right is -1, -2, -3…, so a swapped or
    // mixed channel shows up as a wrong sign.
    for (int i = 0; i < total; ++i)
    {
        io[0][static_cast<size_t>(i)] = start + static_cast<float>(i);
        io[1][static_cast<size_t>(i)] = -(start + static_cast<float>(i));
    }
    // The last block may be shorter: total 10 with blockSize 4 runs blocks of 4, 4 and 2.
    for (int done = 0; done < total; done += blockSize)
    {
        float* channels[2] = {io[0].data() + done, io[1].data() + done};
        delay.processBlock(channels, 2, std::min(blockSize, total - done));
    }
    return io;
}

// One delay length in samples and the block size passed to each processBlock call.
struct DelayCase
{
    int delay;
    int blockSize;
};

class SampleDelayAmounts : public ::testing::TestWithParam<DelayCase>
{
};

// Output sample i is input sample i - D, silence before. Delays equal to the
// ring length (1, 4, 64, 1024), just off it, shorter and longer than the
// block, and odd block sizes.
TEST_P(SampleDelayAmounts, DelaysEveryChannelByExactlyTheSetAmount)
{
    const auto [d, blockSize] = GetParam();
    SampleDelay<float, 2> delay;
    delay.setDelaySamples(d);
    // Long enough to pass several whole delays and block splits: d 4 with block 5 gives 12 + 10 +
    // 5 = 27 samples.
    const int total = 3 * d + 2 * blockSize + 5;
    const auto out = runStereo(delay, total, blockSize);
    for (int i = 0; i < total; ++i)
    {
        // For d 3 the left output is 0, 0, 0, 1, 2…, the right its negation.
        const float expected = i < d ? 0.f : 1.f + static_cast<float>(i - d);
        ASSERT_EQ(out[0][static_cast<size_t>(i)], expected) << "sample " << i;
        ASSERT_EQ(out[1][static_cast<size_t>(i)], -expected) << "sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleDelayAmounts,
                         ::testing::Values(DelayCase{1, 1}, DelayCase{1, 64}, DelayCase{3, 7}, DelayCase{4, 4},
                                           DelayCase{4, 5}, DelayCase{5, 3}, DelayCase{64, 64}, DelayCase{64, 511},
                                           DelayCase{65, 1}, DelayCase{100, 37}, DelayCase{1024, 1000},
                                           DelayCase{1023, 4096}));

TEST(SampleDelay, ZeroDelayPassesAudioThrough)
{
    SampleDelay<float, 2> delay;
    // With no delay set, the last input (10) and the first right input (-1) come out where they
    // went in.
    const auto out = runStereo(delay, 10, 4);
    EXPECT_EQ(out[0][9], 10.f);
    EXPECT_EQ(out[1][0], -1.f);
}

TEST(SampleDelay, SameDelayKeepsTheLineANewOneRestartsFromSilence)
{
    SampleDelay<float, 2> delay;
    delay.setDelaySamples(8);
    runStereo(delay, 20, 5); // the line now holds inputs 13..20

    // Setting the same delay again keeps the line, so the first four outputs are the oldest held
    // inputs, not the new ramp from 100.
    delay.setDelaySamples(8);
    auto out = runStereo(delay, 4, 4, 100.f);
    EXPECT_EQ(out[0], (std::vector<float>{13.f, 14.f, 15.f, 16.f})) << "unchanged delay keeps the audio";

    // Shorter and longer delays (the first within the ring, the second growing it)
    // both start silent for their full length.
    for (int d : {5, 20})
    {
        delay.setDelaySamples(d);
        out = runStereo(delay, d + 3, 2, 100.f);
        for (int i = 0; i < d; ++i)
            ASSERT_EQ(out[0][static_cast<size_t>(i)], 0.f) << "delay " << d << " sample " << i;
        // The first new input, 100, appears exactly d samples in, and the right channel at d + 2
        // is -(100 + 2).
        EXPECT_EQ(out[0][static_cast<size_t>(d)], 100.f) << "delay " << d;
        EXPECT_EQ(out[1][static_cast<size_t>(d + 2)], -102.f) << "delay " << d;
    }
}

TEST(SampleDelay, TooManyChannelsAreReportedAndOnlyTheSupportedOnesDelayed)
{
    SampleDelay<float, 2> delay;
    delay.setDelaySamples(2);
    float a[4] = {1, 2, 3, 4}, b[4] = {5, 6, 7, 8}, c[4] = {9, 10, 11, 12};
    float* channels[3] = {a, b, c};
    testing::internal::CaptureStderr();
    delay.processBlock(channels, 3, 4);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("numCh <= maxNumChannels"), std::string::npos) << report;
    // The first two channels are delayed by 2 while the third, beyond the two supported, comes
    // back unchanged.
    EXPECT_EQ(std::vector<float>(a, a + 4), (std::vector<float>{0, 0, 1, 2}));
    EXPECT_EQ(std::vector<float>(b, b + 4), (std::vector<float>{0, 0, 5, 6}));
    EXPECT_EQ(std::vector<float>(c, c + 4), (std::vector<float>{9, 10, 11, 12}));
}

TEST(SampleDelay, NegativeDelayIsReportedAndTreatedAsNone)
{
    SampleDelay<float, 2> delay;
    testing::internal::CaptureStderr();
    delay.setDelaySamples(-3);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("delay_samples >= 0"), std::string::npos) << report;
    // The negative value is stored as 0, so the first output equals the first input.
    EXPECT_EQ(delay.getDelaySamples(), 0);
    const auto out = runStereo(delay, 6, 6);
    EXPECT_EQ(out[0][0], 1.f);
}

TEST(SampleDelay, ProcessingAllocatesNothingOnceTheDelayIsSet)
{
    SampleDelay<float, 2> delay;
    // The delay is set before the counter starts, so the line's allocation falls outside what is
    // counted.
    delay.setDelaySamples(480);
    std::vector<float> left(512, 0.25f), right(512, -0.25f);
    float* channels[2] = {left.data(), right.data()};
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 20; ++i)
        delay.processBlock(channels, 2, 512);
    delay.setDelaySamples(300); // within the ring: a restart, no growth
    delay.processBlock(channels, 2, 512);
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
