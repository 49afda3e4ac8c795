// What every processor of the library must survive, whatever its job: the
// formats it accepts, any rate and block size, parameters moved while it runs,
// hostile samples, and no allocation once set up. One row per processor type.

#include "AllocationCounter.h"
#include "ProcessorTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
using namespace processortest;

// One row of the parameterised suite: the type name passed to Owned, plus the settings the busier
// tests apply as index/value pairs. The format and rate tests build the processor without them.
struct TypeCase
{
    const char* typeName;
    // Settings that switch on the processor's costlier paths (look-ahead,
    // oversampling, RMS, steep slopes, deep reduction).
    std::vector<std::pair<int, float>> busy;
    // Accepts only two channels in and out.
    bool stereoOnly = false;
};

// The indices in busy are raw parameter numbers of each type, so reordering a type's parameters
// changes what its row switches on. Mastering is the only stereo-only row.
const TypeCase kTypes[] = {
    {"SyncDelay", {{1, 64.0f}, {2, 48.0f}, {3, 90.0f}, {4, -90.0f}, {5, 40.0f}, {6, -40.0f}, {7, 2000.0f}}},
    {"LowHighCut", {{0, 1.0f}, {1, 200.0f}, {2, 3000.0f}}},
    {"ParametricEqBand", {{0, 2500.0f}, {1, 18.0f}, {2, 8.0f}}},
    {"NoiseGate", {{1, -20.0f}, {4, 0.0f}, {5, 0.0f}, {6, 5.0f}, {7, 5.0f}}},
    {"Doubler", {{0, -3.0f}, {1, -100.0f}, {2, 100.0f}, {3, -6.0f}, {4, -6.0f}, {5, 200.0f}, {8, -1.0f}}},
    {"VfdnReverb",
     {{0, 4.0f}, {2, 1.0f}, {7, 500.0f}, {10, 1.0f}, {13, 4.0f}, {20, 300.0f}, {21, 3000.0f}, {23, 6.0f}}},
    {"Compressor",
     {{3, 0.0f}, {6, -50.0f}, {5, 100.0f}, {8, 80.0f}, {9, 8000.0f}, {10, 10.0f}, {11, 5.0f}, {12, 1.0f}}},
    {"Rotary", {{0, 0.0f}, {2, 25.0f}, {5, 100.0f}, {7, 100.0f}, {9, 90.0f}, {10, 200.0f}, {11, 5000.0f}}},
    {"Mastering",
     {{0, 1.0f},
      {6, 15.0f},
      {12, 100.0f},
      {14, 16.0f},
      {15, -40.0f},
      {18, 100.0f},
      {19, 100.0f},
      {62, 5.0f},
      {64, 15.0f},
      {78, 100.0f}},
     true},
};

// The channel counts a type accepts.
std::vector<int> channelCounts(const TypeCase& c)
{
    // Stereo-only types are tried with two channels only; every other type with both one and two.
    return c.stereoOnly ? std::vector<int>{2} : std::vector<int>{1, 2};
}

// Lets gtest print a parameter by its type name in failure messages.
void PrintTo(const TypeCase& c, std::ostream* os)
{
    *os << c.typeName;
}

class ProcessorConformance : public testing::TestWithParam<TypeCase>
{
};

// Scans every channel from start to its end and returns false at the first NaN or infinity.
bool allFinite(const Audio& audio, int start = 0)
{
    for (const auto& channel : audio)
        for (size_t i = size_t(start); i < channel.size(); ++i)
            if (!std::isfinite(channel[i]))
                return false;
    return true;
}

// Each channel gets its own seed, 17 plus its index, so channels differ while every run repeats
// the same noise.
Audio noiseAudio(int numChannels, int length, float amplitude)
{
    Audio audio;
    for (int c = 0; c < numChannels; ++c)
        audio.push_back(noise(length, amplitude, 17u + uint32_t(c)));
    return audio;
}

TEST_P(ProcessorConformance, AcceptsOnlyEqualMonoOrStereoFormats)
{
    const struct
    {
        int in, out;
        bool accepted;
    } cases[] = {{1, 1, true}, {2, 2, true}, {1, 2, false}, {2, 1, false}, {0, 0, false}, {3, 3, false}};
    for (const auto& c : cases)
    {
        Owned processor(GetParam().typeName, 2, 48000.0);
        ASSERT_NE(processor.get(), nullptr);
        // Only equal counts of one or two are valid, and a stereo-only type also refuses one
        // channel in. Mismatched, zero and three-channel formats must be refused by every type.
        const bool accepted = c.accepted && !(GetParam().stereoOnly && c.in == 1);
        EXPECT_EQ(processor->setFormat(c.in, c.out, 48000.0, 512), accepted) << c.in << " in, " << c.out << " out";
    }
}

// Lengths and lags are computed from the rate: an absurd rate must be refused,
// not turned into overflowing sample counts or gigabyte buffers.
TEST_P(ProcessorConformance, RefusesRatesItCannotWorkWith)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double rate;
        bool accepted;
    } cases[] = {{8000.0, true},  {768000.0, true}, {0.0, false}, {-48000.0, false}, {768001.0, false},
                 {1.0e11, false}, {2.7e306, false}, {inf, false}, {nan, false}};
    // 8000 and 768000 Hz are the accepted ends. For 768001 Hz, huge, zero, negative, infinite or
    // NaN rates, setFormat must return false.
    for (const auto& c : cases)
    {
        Owned processor(GetParam().typeName, 2, 48000.0);
        ASSERT_NE(processor.get(), nullptr);
        EXPECT_EQ(processor->setFormat(2, 2, c.rate, 512), c.accepted) << c.rate << " Hz";
    }
}

TEST_P(ProcessorConformance, EveryRateChannelCountAndBlockSizeGivesFiniteOutputWithoutAllocating)
{
    const double rates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};
    const int blocks[] = {1, 3, 64, 511, 4096, 8192};
    // 5 rates × one or two channel counts × 6 block sizes, from a single sample to 8192. The audio
    // is at least two blocks long (16384 samples for block 8192), so a second block always runs.
    for (double rate : rates)
        for (int channels : channelCounts(GetParam()))
            for (int block : blocks)
            {
                Owned processor(GetParam().typeName, channels, rate, GetParam().busy, block);
                ASSERT_TRUE(processor.formatAccepted);
                Audio audio = noiseAudio(channels, std::max(2 * block, 4096), 1.0f);
                {
                    // The counter is scoped to the processing call alone; the processor and the
                    // test audio are built before it.
                    testsupport::AllocationCounter counter;
                    processInBlocks(*processor.get(), audio, block);
                    EXPECT_EQ(counter.count(), 0u) << rate << " Hz, " << channels << " ch, block " << block;
                }
                EXPECT_TRUE(allFinite(audio)) << rate << " Hz, " << channels << " ch, block " << block;
            }
}

TEST_P(ProcessorConformance, ParametersMovedWhileRunningNeitherAllocateNorBreakTheOutput)
{
    // Every parameter is swept to both ends and back between blocks, as automation does.
    Owned processor(GetParam().typeName, 2, 48000.0, GetParam().busy, 512);
    Audio audio = noiseAudio(2, 512 * 40, 0.5f);
    const int numParameters = processor->getNumParameters();
    testsupport::AllocationCounter counter;
    int block = 0;
    // Parameters go in index order, each set to its minimum, maximum and midpoint, with one
    // 512-sample block processed after each setting. The block position wraps over the 40 blocks
    // of audio, so a type with many parameters reprocesses the same stretch several times.
    for (int index = 0; index < numParameters; ++index)
    {
        tessera::dspprocessors::ParameterInfo info{};
        processor->getParameterInfo(index, &info);
        for (float value : {info.minValue, info.maxValue, 0.5f * (info.minValue + info.maxValue)})
        {
            processor.set(index, value);
            processInBlocks(*processor.get(), audio, 512, (block % 40) * 512, (block % 40 + 1) * 512);
            ++block;
        }
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_TRUE(allFinite(audio));
}

TEST_P(ProcessorConformance, NonFiniteInputIsForgottenAfterReset)
{
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3.0e38f};
    for (int channels : channelCounts(GetParam()))
        for (float bad : hostile)
        {
            Owned processor(GetParam().typeName, channels, 48000.0, GetParam().busy, 512);
            Audio audio = noiseAudio(channels, 4096, 0.5f);
            for (auto& channel : audio)
                for (size_t i = 100; i < channel.size(); i += 97)
                    channel[i] = bad;
            processInBlocks(*processor.get(), audio, 512); // anything may come out; nothing may crash

            // After reset, a second of fresh noise must come out finite, and so must the first
            // parameter value read back, so no non-finite value may survive the reset.
            processor->reset();
            Audio after = noiseAudio(channels, 48000, 0.5f);
            processInBlocks(*processor.get(), after, 512);
            EXPECT_TRUE(allFinite(after)) << channels << " ch, input " << bad;
            EXPECT_TRUE(std::isfinite(processor.value(0))) << channels << " ch, input " << bad;
        }
}

TEST_P(ProcessorConformance, SilenceStaysSilentAndFiniteAtEveryParameterExtreme)
{
    // No busy settings, at 44100 Hz. Every parameter is set first to its minimum, then, without a
    // reset, to its maximum. Each time, a second of zeros must come out exactly zero on both
    // channels.
    Owned processor(GetParam().typeName, 2, 44100.0, {}, 512);
    for (bool useMax : {false, true})
    {
        for (int index = 0; index < processor->getNumParameters(); ++index)
        {
            tessera::dspprocessors::ParameterInfo info{};
            processor->getParameterInfo(index, &info);
            processor.set(index, useMax ? info.maxValue : info.minValue);
        }
        Audio audio = {std::vector<float>(44100, 0.0f), std::vector<float>(44100, 0.0f)};
        processInBlocks(*processor.get(), audio, 512);
        EXPECT_EQ(peakAbs(audio[0], 0, 44100), 0.0) << (useMax ? "max" : "min");
        EXPECT_EQ(peakAbs(audio[1], 0, 44100), 0.0) << (useMax ? "max" : "min");
    }
}

// The name generator turns each row into its type name, so results read as
// Types/ProcessorConformance.TestName/SyncDelay and so on.
INSTANTIATE_TEST_SUITE_P(Types, ProcessorConformance, testing::ValuesIn(kTypes),
                         [](const testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.typeName); });

} // namespace
