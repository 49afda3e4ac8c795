/*
 * Tests for SparseFirFilter, which is set up with prepare(blockSize, maxOffset), given taps with
 * appendImpulse(offset, gain) and run block by block with processBlock, and for
 * ImprovedVelvetNoiseDecorrelation. Because the filter helper takes a SparseFirFilter reference
 * and is also given a decorrelator, the decorrelator can be run as one of these filters.
 * configure(sequence, rate, blockSize) builds its 15 taps from the ivn15_ms and ivn15_gn tables.
 * The tests check exact delays across block boundaries, that taps sum, reset, reported misuse, the
 * structure of every table sequence, and that different sequences decorrelate one noise input.
 */
#include "Utils/DSP/SparseFirFilter.h"
#include "TestSignals.h"
#include "Utils/DSP/IvnDecorrelation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using tessera::audio::ImprovedVelvetNoiseDecorrelation;
using tessera::audio::SparseFirFilter;

namespace
{

std::vector<float> noise(int length, uint32_t seed)
{
    // Noise of amplitude 1.0 from the shared test signals, fixed by its seed.
    return testsignals::noise(length, 1.0f, seed);
}

// Runs the whole input through the filter in blocks of blockSize; inPlace
// feeds the filter the same buffer as input and output.
std::vector<float> filter(SparseFirFilter& f, const std::vector<float>& in, int blockSize, bool inPlace = false)
{
    // out starts as a copy of in, so in place mode reads each block's input from out before it is
    // overwritten.
    std::vector<float> out = in;
    for (size_t start = 0; start < in.size(); start += size_t(blockSize))
    {
        // The final block may be short: 6000 samples in blocks of 511 give 11 full blocks and one
        // of 379.
        const int n = int(std::min(size_t(blockSize), in.size() - start));
        f.processBlock(inPlace ? out.data() + start : in.data() + start, out.data() + start, n);
    }
    return out;
}

} // namespace

TEST(SparseFirFilter, SingleTapDelaysByExactlyItsOffsetAcrossBlocks)
{
    struct Case
    {
        int offset, blockSize;
        bool inPlace;
    };
    // Offsets shorter than, equal to and longer than a block; odd block sizes.
    const Case cases[] = {{0, 64, false},  {0, 1, true},      {1, 1, false},    {5, 3, false},      {64, 64, true},
                          {97, 64, false}, {1000, 511, true}, {2047, 7, false}, {1300, 1024, false}};
    const auto input = noise(6000, 7);
    for (const Case& c : cases)
    {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " block " + std::to_string(c.blockSize));
        SparseFirFilter f;
        // The largest allowed offset is 2048, so the 2047 case lies just inside it.
        f.prepare(c.blockSize, 2048);
        f.appendImpulse(c.offset, 1.0f);
        const auto out = filter(f, input, c.blockSize, c.inPlace);
        // A single tap of gain 1 must reproduce the input exactly, delayed, with zeros before the
        // offset.
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ(out[i], i < size_t(c.offset) ? 0.0f : input[i - size_t(c.offset)]) << i;
    }
}

TEST(SparseFirFilter, ImpulseResponseIsTheSumOfItsTaps)
{
    SparseFirFilter f;
    f.prepare(100, 500);
    // Taps are given out of order, two share offset 3, and offset 499 lies near the 500 limit.
    const SparseFirFilter::Impulse taps[] = {{3, 0.5f}, {0, -1.0f}, {250, 0.25f}, {3, 0.125f}, {499, -2.0f}};
    for (const auto& t : taps)
        f.appendImpulse(t.offset, t.gain);

    std::vector<float> impulse(1000, 0.0f);
    // Placing the impulse at 10 puts each tap's gain at 10 + offset, the last at 509.
    impulse[10] = 1.0f;
    const auto out = filter(f, impulse, 100);
    std::vector<float> expected(1000, 0.0f);
    for (const auto& t : taps)
        expected[size_t(10 + t.offset)] += t.gain; // two taps at 3 add up
    for (size_t i = 0; i < out.size(); ++i)
        ASSERT_FLOAT_EQ(out[i], expected[i]) << i;
}

TEST(SparseFirFilter, ResetClearsTheHistory)
{
    SparseFirFilter f;
    f.prepare(64, 100);
    f.appendImpulse(50, 1.0f);
    std::vector<float> ones(64, 1.0f), zeros(64, 0.0f), out(64);
    // With a delay of 50, this block's ones would fill the first 50 samples of the next block;
    // after reset those must be zero.
    f.processBlock(ones.data(), out.data(), 64);
    f.reset();
    f.processBlock(zeros.data(), out.data(), 64);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return v == 0.0f; }));
}

TEST(SparseFirFilter, BadOffsetsAndBlocksAreReported)
{
    SparseFirFilter f;
    f.prepare(64, 100);
    testing::internal::CaptureStderr();
    // 101 exceeds the limit of 100 and -1 is negative; both report the same range condition.
    f.appendImpulse(101, 1.0f);
    f.appendImpulse(-1, 1.0f);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("offset >= 0 && offset <= _maxAllowedOffset"), std::string::npos) << report;

    SparseFirFilter empty;
    empty.prepare(64, 100);
    std::vector<float> block(64, 1.0f);
    testing::internal::CaptureStderr();
    // Processing with no taps at all is reported.
    empty.processBlock(block.data(), block.data(), 64);
    report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("_impulses.size() > 0"), std::string::npos) << report;
}

TEST(IvnDecorrelation, SequenceZeroAt48kHzGivesTheKnownOffsets)
{
    ImprovedVelvetNoiseDecorrelation d;
    d.configure(0, 48000.0, 512);
    // At 48 kHz the last offset, 1281 samples, is about 26.7 ms.
    const int expected[] = {0, 48, 143, 242, 298, 439, 490, 601, 715, 779, 899, 986, 1079, 1186, 1281};
    ASSERT_EQ(d.impulses().size(), 15u);
    for (int t = 0; t < 15; ++t)
    {
        EXPECT_EQ(d.impulses()[size_t(t)].offset, expected[t]) << "tap " << t;
        // Gains come from the table unchanged, compared exactly.
        EXPECT_EQ(d.impulses()[size_t(t)].gain, tessera::audio::ivn15_gn[0][t]);
    }
    EXPECT_NEAR(d.impulses()[0].gain, 0.488f, 0.0005f);
    EXPECT_NEAR(d.impulses()[1].gain, -0.760f, 0.0005f);
}

// Every sequence must be a velvet-noise sequence of the same structure, or the
// reverb's lines would be fed with differently coloured or delayed signals.
TEST(IvnDecorrelation, EverySequenceHasTheVelvetStructure)
{
    using namespace tessera::audio;
    // The span is cut into ivnNumTaps - 1 equal segments, one per tap after the first.
    const float segment = ivnSpanMs / float(ivnNumTaps - 1);
    for (int s = 0; s < ivnNumSequences; ++s)
    {
        SCOPED_TRACE("sequence " + std::to_string(s));
        const float* ms = ivn15_ms[s];
        const float* gn = ivn15_gn[s];
        EXPECT_EQ(ms[0], 0.0f);
        double energy = 0.0;
        for (int t = 0; t < ivnNumTaps; ++t)
        {
            if (t > 0)
            {
                EXPECT_GT(ms[t], ms[t - 1]);
                // One tap per grid segment: tap t lies in segment t - 1.
                EXPECT_GE(ms[t], float(t - 1) * segment);
                EXPECT_LE(ms[t], float(t) * segment);
            }
            EXPECT_LE(ms[t], ivnSpanMs);
            // Every gain must lie in this range and be nonzero.
            EXPECT_GE(gn[t], -0.7596f);
            EXPECT_LE(gn[t], 0.8557f);
            EXPECT_NE(gn[t], 0.0f);
            energy += double(gn[t]) * gn[t];
        }
        // Total energy near 1 keeps the signal power; the first two taps must hold at least 70
        // percent of it and the last tap must be small.
        EXPECT_NEAR(energy, 1.0, 0.01);
        EXPECT_GE(double(gn[0]) * gn[0] + double(gn[1]) * gn[1], 0.7 * energy);
        EXPECT_LT(std::abs(gn[14]), 0.05f);
        // All sequences share the tap at 0 ms: its gain bounds their mutual correlation.
        EXPECT_GE(std::abs(gn[0]), 0.3f);
        EXPECT_LE(std::abs(gn[0]), 0.6f);
        EXPECT_GE(std::abs(gn[1]), 0.5f);
    }
}

// At the lowest supported rate the taps of every sequence still land on distinct samples.
TEST(IvnDecorrelation, OffsetsStayDistinctAtEveryRate)
{
    for (double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0})
        for (int s = 0; s < tessera::audio::ivnNumSequences; ++s)
        {
            ImprovedVelvetNoiseDecorrelation d;
            d.configure(s, rate, 256);
            const auto& taps = d.impulses();
            ASSERT_EQ(taps.size(), 15u);
            for (size_t t = 1; t < taps.size(); ++t)
                ASSERT_GT(taps[t].offset, taps[t - 1].offset) << "rate " << rate << " sequence " << s;
            // The last tap must lie within 30 ms, e.g. offset 661 at 22050 Hz.
            ASSERT_LE(taps.back().offset, int(0.03 * rate));
        }
}

// What a decorrelator is for: different sequences turn one noise signal into
// signals of the same power that hardly correlate with each other.
TEST(IvnDecorrelation, DifferentSequencesDecorrelateAndKeepThePower)
{
    // One second of noise at 48 kHz.
    const int length = 48000;
    const auto input = noise(length, 3);
    double inputPower = 0.0;
    for (float v : input)
        inputPower += double(v) * v;

    std::vector<std::vector<float>> outputs;
    // The chosen sequences span the valid range, up to 63.
    for (int s : {0, 1, 17, 31, 32, 63})
    {
        ImprovedVelvetNoiseDecorrelation d;
        d.configure(s, 48000.0, 512);
        outputs.push_back(filter(d, input, 512));
        double power = 0.0;
        for (float v : outputs.back())
            power += double(v) * v;
        // Each output's power must be within 5 percent of the input's.
        EXPECT_NEAR(power / inputPower, 1.0, 0.05) << "sequence " << s;
    }

    for (size_t a = 0; a < outputs.size(); ++a)
        for (size_t b = a + 1; b < outputs.size(); ++b)
        {
            double ab = 0.0, aa = 0.0, bb = 0.0;
            for (int i = 0; i < length; ++i)
            {
                ab += double(outputs[a][size_t(i)]) * outputs[b][size_t(i)];
                aa += double(outputs[a][size_t(i)]) * outputs[a][size_t(i)];
                bb += double(outputs[b][size_t(i)]) * outputs[b][size_t(i)];
            }
            // The normalised correlation of every pair of outputs must stay below 0.4.
            EXPECT_LT(std::abs(ab / std::sqrt(aa * bb)), 0.4) << a << " vs " << b;
        }
}

TEST(IvnDecorrelation, BadSequenceNumberIsReportedAndKeepsTheTaps)
{
    ImprovedVelvetNoiseDecorrelation d;
    d.configure(5, 48000.0, 64);
    const auto before = d.impulses().size();
    testing::internal::CaptureStderr();
    // 64 is one past the valid range: the call is reported and the earlier taps stay.
    d.configure(64, 48000.0, 64);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("sequence_number >= 0 && sequence_number < 64"), std::string::npos) << report;
    EXPECT_EQ(d.impulses().size(), before);
}
