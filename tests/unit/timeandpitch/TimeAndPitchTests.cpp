#include "ToneAnalysis.h"

#include "AllocationCounter.h"
#include "Utils/DSP/TimeAndPitch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using tessera::audio::TimeAndPitch;

namespace
{
constexpr double kSampleRate = 48000.0;

// Runs a mono signal through the engine in blocks of blockSize, at the factor
// factorAt(first sample of the block).
template <typename FactorAt>
std::vector<float> shiftBy(TimeAndPitch& engine, const std::vector<float>& input, FactorAt factorAt, int blockSize)
{
    std::vector<float> output(input.size());
    for (size_t start = 0; start < input.size(); start += size_t(blockSize))
    {
        const int n = int(std::min(size_t(blockSize), input.size() - start));
        const float* in = input.data() + start;
        float* out = output.data() + start;
        engine.setPitchFactor(factorAt(start));
        engine.feedAudio(&in, n);
        engine.retrieveAudio(&out, n);
    }
    return output;
}

// The same at a constant factor.
std::vector<float> shift(TimeAndPitch& engine, const std::vector<float>& input, double factor, int blockSize)
{
    return shiftBy(
        engine, input, [factor](size_t) { return factor; }, blockSize);
}

// Factor 1, except for a correction: factors[k] for the blocks starting in
// [from + 512 k, from + 512 (k + 1)), as the pitch processor changes it once per analysis.
auto correctionAt(size_t from, const std::vector<double>& factors)
{
    return [from, &factors](size_t start)
    { return start >= from && (start - from) / 512 < factors.size() ? factors[(start - from) / 512] : 1.0; };
}

// Largest deviation of output[n] from 16/17 input[n - delay] over [from, to),
// relative to the expected value (at least 1e-3).
double maxPassThroughError(const std::vector<float>& input, const std::vector<float>& output, size_t delay, size_t from,
                           size_t to)
{
    double maxError = 0.0;
    for (size_t n = from; n < to; ++n)
    {
        const double expected = double(input[n - delay]) * 16.0 / 17.0;
        maxError = std::max(maxError, std::abs(double(output[n]) - expected) / std::max(std::abs(expected), 1e-3));
    }
    return maxError;
}

// Largest third difference of x over [from, to). A smooth tone's is tiny (its
// partials' (2 pi f / rate)^3), a step shows in it at about twice its height,
// so a sudden jump in time by a small fraction of a sample stands out.
double maxThirdDifference(const std::vector<float>& x, size_t from, size_t to)
{
    double peak = 0.0;
    for (size_t n = std::max<size_t>(from, 3); n < to; ++n)
        peak =
            std::max(peak, std::abs(double(x[n]) - 3.0 * double(x[n - 1]) + 3.0 * double(x[n - 2]) - double(x[n - 3])));
    return peak;
}

std::vector<float> whiteNoise(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-1.f, 1.f);
    std::vector<float> x(n);
    for (float& v : x)
        v = distribution(generator);
    return x;
}
} // namespace

TEST(LagrangeInterpolation, ReproducesQuinticPolynomialsAndStoredSamples)
{
    // A 6-point Lagrange interpolator is exact for every polynomial of degree 5 or less.
    const auto poly = [](double t)
    { return 0.3 - 0.8 * t + 0.25 * t * t + 0.11 * t * t * t - 0.04 * std::pow(t, 4) + 0.013 * std::pow(t, 5); };
    float y[6];
    for (int i = 0; i < 6; ++i)
        y[i] = float(poly(double(i - 2)));
    for (float x : {0.f, 0.125f, 0.25f, 0.5f, 0.6180339f, 0.875f, 0.999f})
        EXPECT_NEAR(tessera::audio::interpolateLagrange6(y, x), poly(double(x)), 2e-6) << "x = " << x;

    // At x = 0 the stored sample comes back bit for bit, whatever its neighbours.
    const float spiky[6] = {1e6f, -3.f, 0.1234567f, 7.f, -1e-3f, 42.f};
    EXPECT_EQ(tessera::audio::interpolateLagrange6(spiky, 0.f), 0.1234567f);
}

TEST(TimeAndPitchHops, HopSizesAndOverlapAddGainFollowTheFactor)
{
    // The larger hop stays at 512 (overlap >= 8 on both sides); the gain makes the squared windows sum to 1.
    struct Case
    {
        double factor, analysisHop, synthesisHop;
        float gain;
    };
    const Case cases[] = {
        {1.0, 512.0, 512.0, 1.f / 3.f},  {2.0, 256.0, 512.0, 1.f / 3.f},  {0.5, 512.0, 256.0, 1.f / 6.f},
        {1.25, 409.6, 512.0, 1.f / 3.f}, {0.8, 512.0, 409.6, 0.8f / 3.f},
    };
    for (const Case& c : cases)
    {
        TimeAndPitch engine;
        engine.prepare(512);
        engine.setPitchFactor(c.factor); // right after reset the synthesis hop is taken at once
        EXPECT_NEAR(engine.getAnalysisHop(), c.analysisHop, 1e-9) << "factor " << c.factor;
        EXPECT_NEAR(engine.getSynthesisHop(), c.synthesisHop, 1e-9) << "factor " << c.factor;
        EXPECT_NEAR(engine.getOverlapAddGain(), c.gain, 1e-7f) << "factor " << c.factor;
    }
}

TEST(TimeAndPitchHops, AnalysisHopChangesAtOnceSynthesisHopAfterTheNextRetrieve)
{
    TimeAndPitch engine;
    engine.prepare(512);
    std::vector<float> block(512, 0.f);
    const float* in = block.data();
    float* out = block.data();

    engine.setPitchFactor(2.0);
    engine.feedAudio(&in, 512);
    engine.retrieveAudio(&out, 512);
    ASSERT_DOUBLE_EQ(engine.getSynthesisHop(), 512.0);

    engine.setPitchFactor(0.5);
    EXPECT_DOUBLE_EQ(engine.getAnalysisHop(), 512.0);
    EXPECT_DOUBLE_EQ(engine.getSynthesisHop(), 512.0) << "synthesis hop must wait for the next retrieve";
    engine.feedAudio(&in, 512);
    EXPECT_DOUBLE_EQ(engine.getSynthesisHop(), 512.0) << "feedAudio must still use the old synthesis hop";
    engine.retrieveAudio(&out, 512);
    EXPECT_DOUBLE_EQ(engine.getSynthesisHop(), 256.0);

    // After reset there is no hop in use, so the new one applies immediately.
    engine.reset();
    engine.setPitchFactor(2.0);
    EXPECT_DOUBLE_EQ(engine.getSynthesisHop(), 512.0);
    EXPECT_DOUBLE_EQ(engine.getAnalysisHop(), 256.0);
}

TEST(TimeAndPitchPassThrough, FactorOneDelaysAndScalesBySixteenSeventeenthsWithoutTransforms)
{
    // White noise would be visibly smeared by the vocoder: a sample-exact match
    // proves the pass-through hop. With blocks of one hop each frame is added
    // before any of its output is read, so the result is exact. Shorter blocks
    // read part of the output before the frame that completes its window sum
    // arrives (at most 511 samples of the frame's head, where the squared window
    // is below 0.022); that head is dropped, so those samples come out up to
    // about 1e-3 (relative) low. A wrong delay would show errors near 2.
    struct Case
    {
        int blockSize;
        double maxRelativeError;
    };
    const Case cases[] = {{512, 3e-7}, {128, 1e-3}, {37, 1e-3}, {1, 1e-3}};
    const std::vector<float> input = whiteNoise(48000, 7);
    for (const Case& c : cases)
    {
        TimeAndPitch engine;
        engine.prepare(512);
        const std::vector<float> output = shift(engine, input, 1.0, c.blockSize);

        const int delay = engine.getLatencySamples();
        EXPECT_EQ(delay, 4096 - 512 + 3);
        // Up to the last whole hop: a trailing partial block has not seen its last frame yet.
        const size_t end = output.size() / 512 * 512 - 512;
        EXPECT_LT(maxPassThroughError(input, output, size_t(delay), 8192, end), c.maxRelativeError)
            << "block size " << c.blockSize;
        EXPECT_EQ(engine.getNumTransformedHops(), 0) << "block size " << c.blockSize;
    }
}

TEST(TimeAndPitchPassThrough, FactorOneAfterACorrectionPassesTheInputExactlyAgain)
{
    // A correction leaves the resampler reading between the input's samples,
    // and the delay off the latency by a fraction of a sample to several
    // samples (hops of resampled input never add up to whole input samples).
    // Back at factor 1 the engine must find its way back, so that the output
    // is the input itself again, at the latency: on white noise any leftover
    // fractional delay shows as an error of 10 % or more.
    struct Case
    {
        const char* what;
        int blockSize;
        std::vector<double> factors;
        double maxRelativeError; // float rounding, or the short blocks' early reads of the plain pass-through test
    };
    const Case cases[] = {
        {"a note onset's brief corrections", 512, {1.004, 1.017, 1.006}, 1e-6},
        {"a semitone down for one analysis", 512, {0.9438743}, 1e-6},
        {"many corrections, back at 1 in between", 512, {1.02, 1.0, 0.97, 0.99, 1.0, 1.0, 1.05, 1.0, 0.96, 1.01}, 1e-6},
        {"blocks of 100", 100, {0.95, 0.97}, 1e-3},
        {"blocks of 37, a fifth up", 37, {1.5}, 1e-3},
        {"single samples", 1, {1.01, 0.99}, 1e-3},
    };
    const std::vector<float> input = whiteNoise(48000 * 3, 11);
    const size_t correctionFrom = 16384;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        TimeAndPitch engine;
        engine.prepare(512);
        const std::vector<float> output = shiftBy(engine, input, correctionAt(correctionFrom, c.factors), c.blockSize);
        ASSERT_GT(engine.getNumTransformedHops(), 0);

        // After the last transformed frame (4096 samples), the latency and a
        // return that takes 1000 samples per sample of delay to make up.
        const size_t settled = correctionFrom + 512 * c.factors.size() + 24000;
        const size_t end = output.size() / 512 * 512 - 512;
        EXPECT_LT(maxPassThroughError(input, output, size_t(engine.getLatencySamples()), settled, end),
                  c.maxRelativeError);
    }
}

TEST(TimeAndPitchPassThrough, ReturnToTheInputsSamplesHasNoStepAndKeepsTheLevel)
{
    // The way back to the input's sample grid must not be heard: no sudden
    // jump in time (a step in the waveform) and no change of level. A voiced
    // tone, in blocks of one hop; measured from the first output sample read
    // at factor 1 on (where the resampled stream changes slope once, because
    // the factor itself changed). The largest third difference stays that of
    // the input; the positive control shows that a jump by a tenth of a
    // sample would stand far above it.
    const std::vector<float> input = tonetest::steadyTone(kSampleRate, 48000 * 2, 220.0);
    const double inputPeak = maxThirdDifference(input, 8192, input.size()) * 16.0 / 17.0;
    // The same tone jumping ahead by a tenth of a sample every 1000 samples
    // (one sample step of the phase is 10 % longer), so that some jumps fall
    // on steep slopes.
    const std::vector<float> jumping = tonetest::harmonicTone(kSampleRate, input.size(),
                                                              [](double t)
                                                              {
                                                                  const long n = std::lround(t * kSampleRate);
                                                                  return n % 1000 == 0 ? 220.0 * 1.1 : 220.0;
                                                              });
    ASSERT_GT(maxThirdDifference(jumping, 8192, jumping.size()), 3.0 * inputPeak) << "positive control";

    const std::vector<std::vector<double>> corrections = {
        {1.004, 1.017, 1.006}, {0.9438743}, {1.0594631}, {1.02, 0.97, 1.0, 1.03}, {0.99, 0.99}};
    const size_t correctionFrom = 24576;
    for (const std::vector<double>& factors : corrections)
    {
        SCOPED_TRACE(testing::Message() << factors.size() << " corrections from " << factors[0]);
        TimeAndPitch engine;
        engine.prepare(512);
        const std::vector<float> output = shiftBy(engine, input, correctionAt(correctionFrom, factors), 512);
        const size_t delay = size_t(engine.getLatencySamples());
        const size_t from = correctionFrom + 512 * factors.size() + delay + 8, end = output.size() - 1024;

        EXPECT_LT(maxThirdDifference(output, from, end), 1.01 * inputPeak);
        for (size_t w = from; w + 512 <= end; w += 256)
        {
            const double levelDb =
                20.0 * std::log10(tonetest::rms(output.data() + w, 512) / tonetest::rms(input.data() + w - delay, 512));
            ASSERT_NEAR(levelDb, 20.0 * std::log10(16.0 / 17.0), 0.1) << "at output sample " << w;
        }
    }
}

TEST(TimeAndPitchSilence, SilenceStaysSilentAtEveryFactor)
{
    for (double factor : {0.5, 0.9, 1.0, 1.06, 2.0})
    {
        TimeAndPitch engine;
        engine.prepare(512);
        const std::vector<float> output = shift(engine, std::vector<float>(24000, 0.f), factor, 512);
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float v) { return v == 0.f; })) << "factor " << factor;
        if (factor != 1.0)
        {
            EXPECT_GT(engine.getNumTransformedHops(), 0) << "factor " << factor;
        }
    }
}

TEST(TimeAndPitchShift, SteadyHarmonicToneComesOutAtFactorTimesItsFrequency)
{
    // Factors within the correction range and the octave extremes, in blocks as the processor feeds them.
    struct Case
    {
        double factor;
        int blockSize;
    };
    const Case cases[] = {
        {std::exp2(1.0 / 12.0), 512},
        {std::exp2(-1.0 / 12.0), 512},
        {std::exp2(0.3 / 12.0), 512},
        {std::exp2(-5.0 / 12.0), 512},
        {1.5, 256},
        {2.0, 512},
        {0.5, 512},
        {0.8, 100},
    };
    const double f0 = 220.0;
    const std::vector<float> input = tonetest::steadyTone(kSampleRate, 96000, f0);
    const double inputLevel = tonetest::rms(input.data() + 48000, 32768);
    for (const Case& c : cases)
    {
        TimeAndPitch engine;
        engine.prepare(512);
        const std::vector<float> output = shift(engine, input, c.factor, c.blockSize);

        const float* tail = output.data() + 48000;
        const double measured = tonetest::peakFrequency(tail, 32768, kSampleRate, f0 * c.factor);
        EXPECT_NEAR(tonetest::centsBetween(measured, f0 * c.factor), 0.0, 1.0) << "factor " << c.factor;
        // The overtones move with the fundamental.
        const double third = tonetest::peakFrequency(tail, 32768, kSampleRate, 3.0 * f0 * c.factor);
        EXPECT_NEAR(tonetest::centsBetween(third, 3.0 * f0 * c.factor), 0.0, 1.0) << "factor " << c.factor;

        const double levelDb = 20.0 * std::log10(tonetest::rms(tail, 32768) / inputLevel);
        EXPECT_NEAR(levelDb, 0.0, 1.0) << "factor " << c.factor;
    }
}

TEST(TimeAndPitchShift, OutputEndsWithTheInputAndNothingResurfacesLater)
{
    // When a block's synthesis hops fall short of the block, or the block is
    // shorter than a hop, a frame may start before the read position. That part
    // must be dropped, not left in the output ring to come back one ring length
    // (8192 samples) later as a faint echo.
    struct Case
    {
        double factor;
        int blockSize;
    };
    const Case cases[] = {{0.9, 512}, {0.75, 512}, {0.75, 128}, {1.0, 100}, {1.3, 128}, {1.8, 37}};
    std::vector<float> input = tonetest::steadyTone(kSampleRate, 60000, 330.0);
    const size_t burstEnd = 9600;
    std::fill(input.begin() + long(burstEnd), input.end(), 0.f);
    for (const Case& c : cases)
    {
        TimeAndPitch engine;
        engine.prepare(512);
        const std::vector<float> output = shift(engine, input, c.factor, c.blockSize);

        // The last frame holding the burst is analysed once 4096 resampled
        // samples follow it (4096 r input samples); it then spans one frame of
        // output, which starts at most one hop ahead of the read position.
        const size_t silentFrom = burstEnd + size_t(std::ceil(4096.0 * c.factor)) + 4096 + 512;
        double strayPeak = 0.0;
        for (size_t n = silentFrom; n < output.size(); ++n)
            strayPeak = std::max(strayPeak, double(std::abs(output[n])));
        EXPECT_EQ(strayPeak, 0.0) << "factor " << c.factor << ", block size " << c.blockSize;
        EXPECT_GT(tonetest::rms(output.data() + 6000, 4000), 0.05)
            << "factor " << c.factor << ": the burst itself must pass";
    }
}

TEST(TimeAndPitchChannels, EachChannelIsShiftedWithChannelZerosPhaseOrder)
{
    // Two channels: channel 0 comes out as from a one-channel engine (its own
    // magnitudes order the reconstruction); a copy of it in channel 1 follows
    // the same decisions and so comes out identical.
    const std::vector<float> tone = tonetest::steadyTone(kSampleRate, 512 * 40, 233.0);
    const double factor = std::exp2(2.0 / 12.0);
    TimeAndPitch mono(1), stereo(2);
    mono.prepare(512);
    stereo.prepare(512);
    std::vector<float> monoOut(tone.size()), left(tone.size()), right(tone.size());
    for (size_t start = 0; start < tone.size(); start += 512)
    {
        const float* in[2] = {tone.data() + start, tone.data() + start};
        float* outMono[1] = {monoOut.data() + start};
        float* outStereo[2] = {left.data() + start, right.data() + start};
        mono.setPitchFactor(factor);
        mono.feedAudio(in, 512);
        mono.retrieveAudio(outMono, 512);
        stereo.setPitchFactor(factor);
        stereo.feedAudio(in, 512);
        stereo.retrieveAudio(outStereo, 512);
    }
    EXPECT_EQ(left, monoOut);
    EXPECT_EQ(right, left);
    EXPECT_GT(tonetest::rms(left.data() + 12000, 4096), 0.1);
}

TEST(TimeAndPitchRealtime, FeedAndRetrieveDoNotAllocateAfterPrepare)
{
    TimeAndPitch engine;
    engine.prepare(512);
    const std::vector<float> input = tonetest::steadyTone(kSampleRate, 512 * 40, 180.0);
    std::vector<float> output(512);
    testsupport::AllocationCounter counter;
    for (int b = 0; b < 40; ++b)
    {
        const float* in = input.data() + 512 * b;
        float* out = output.data();
        engine.setPitchFactor(b % 4 == 0 ? 1.0 : 0.8 + 0.02 * b);
        engine.feedAudio(&in, 512);
        engine.retrieveAudio(&out, 512);
    }
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_GT(engine.getNumTransformedHops(), 0);
}

TEST(TimeAndPitchChecks, OversizedBlockIsReportedAndStaysInsideTheBuffers)
{
    // Blocks beyond the prepared size break the precondition; the engine
    // reports it and must still neither read nor write outside its buffers
    // (the sanitizer lane sees any access that does). The window-sum scratch
    // holds 4 * 64 + 64 samples, so 2000 samples overrun it as well.
    struct Case
    {
        int prepared, block;
        double factor;
    };
    const Case cases[] = {{64, 128, 1.0}, {64, 128, 0.5}, {64, 2000, 1.0}, {64, 2000, 1.7}, {1, 4096, 0.8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.block << " samples into " << c.prepared << ", factor " << c.factor);
        TimeAndPitch engine;
        engine.prepare(c.prepared);
        engine.setPitchFactor(c.factor);
        std::vector<float> input = tonetest::steadyTone(kSampleRate, c.block, 220.0);
        std::vector<float> output(size_t(c.block), 0.f);
        const float* in = input.data();
        float* out = output.data();
        testing::internal::CaptureStderr();
        for (int round = 0; round < 3; ++round)
        {
            engine.feedAudio(&in, c.block);
            engine.retrieveAudio(&out, c.block);
        }
        const std::string report = testing::internal::GetCapturedStderr();
        EXPECT_NE(report.find("numSamples <= _maxBlockSize"), std::string::npos) << report;
        for (float v : output)
            ASSERT_TRUE(std::isfinite(v));
    }
}
