#include "DeEsserTestRig.h"

#include "AllocationCounter.h"
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

using namespace deesser_test;
using tessera::dspprocessors::ProcessingInfoStruct;
using tessera::dspprocessors::ProcessorChain;

namespace
{
using P = DeEsserProcessor;

int latencyOf(const DeEsserProcessor& processor)
{
    ProcessingInfoStruct info{-1, true};
    processor.getProcessingInfo(&info);
    EXPECT_FALSE(info.tempoSynced);
    return info.latencySamples;
}

float meter(const DeEsserProcessor& processor)
{
    return processor.getPropertyValue(0, P::paramReduction);
}
} // namespace

// ------------------------------------------------------------------ parameters and registration

TEST(DeEsserParameters, TableMatchesTheContract)
{
    // Names, ranges, defaults and flags are addressed by effect descriptions and
    // the amount macro, so they are pinned here.
    struct Row
    {
        const char* name;
        float minValue, maxValue, defaultValue;
        int flags;
    };
    const Row rows[] = {
        {"Reduction", 0, 60, 0, 0x84},      {"FreqLow", 100, 25000, 3500, 0x02}, {"FreqHigh", 100, 25000, 9000, 0x02},
        {"ListenDetection", 0, 1, 0, 0x20}, {"Threshold", -120, 0, -40, 0x00},   {"Strength", 0.5f, 8, 1, 0x02},
        {"MaxReduction", 0, 60, 12, 0x08},  {"Attack", 1, 50, 1.5f, 0x08},       {"LookAhead", 0, 40, 2, 0x00},
    };

    auto handle = tessera::dspprocessors::createProcessor("DeEsser");
    ASSERT_NE(handle, nullptr);
    auto* processor = tessera::dspprocessors::processorFromHandle(handle);
    ASSERT_NE(dynamic_cast<DeEsserProcessor*>(processor), nullptr);
    ASSERT_EQ(processor->getNumParameters(), 9);
    for (int i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        tessera::dspprocessors::ParameterInfo info{};
        processor->getParameterInfo(i, &info);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_EQ(info.minValue, rows[i].minValue);
        EXPECT_EQ(info.maxValue, rows[i].maxValue);
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(processor->getPropertyValue(0, i), rows[i].defaultValue);
    }
    tessera::dspprocessors::deleteProcessor(handle);
}

TEST(DeEsserParameters, ChainReportsTheLookAheadAsLatency)
{
    ProcessorChain chain;
    chain.setup({{"DeEsser", {}}}, 2, 48000.0);
    ASSERT_EQ(chain.getNumProcessors(), 1);
    EXPECT_EQ(chain.getLatencySamples(), 96);

    chain.setup({{"DeEsser", {{"LookAhead", 10.0f, 10.0f}}}}, 1, 44100.0);
    ASSERT_EQ(chain.getNumProcessors(), 1);
    EXPECT_EQ(chain.getLatencySamples(), 441);
}

// ------------------------------------------------------------------ detection filters

namespace
{
// Impulse response of the detection path: listen mode without look-ahead
// outputs the band-limited detection signal itself.
std::vector<float> detectionImpulseResponse(double sampleRate, float freqLow, float freqHigh, int length)
{
    auto processor = makeDeEsser(1, sampleRate,
                                 {{P::paramFreqLow, freqLow},
                                  {P::paramFreqHigh, freqHigh},
                                  {P::paramListenDetection, 1.0f},
                                  {P::paramLookAhead, 0.0f}});
    Audio audio{std::vector<float>(size_t(length), 0.0f)};
    audio[0][0] = 1.0f;
    processInBlocks(*processor, audio, 1024);
    return audio[0];
}

// 8th-order Butterworth magnitude in dB.
double butterworthDb(double f, double fc, bool highPass)
{
    const double x = highPass ? fc / f : f / fc;
    return -10.0 * std::log10(1.0 + std::pow(x, 16.0));
}
} // namespace

TEST(DeEsserDetectionFilters, MagnitudeFollowsEighthOrderButterworth)
{
    struct Case
    {
        bool highPass;
        double sampleRate;
        float cornerHz;
        double freqHz;
        double toleranceDb;
    };
    // The high-pass matches the analog response everywhere; the low-pass
    // matches it up to its corner and departs slowly above it (its zeros are
    // not at Nyquist), so its stop-band rows get wider tolerances.
    const Case cases[] = {
        {true, 48000, 3500, 1750, 0.05},  {true, 48000, 3500, 2450, 0.05},  {true, 48000, 3500, 2975, 0.05},
        {true, 48000, 3500, 3500, 0.05},  {true, 48000, 3500, 4200, 0.05},  {true, 48000, 3500, 7000, 0.05},
        {true, 48000, 3500, 15000, 0.05}, {true, 44100, 1000, 500, 0.05},   {true, 44100, 1000, 1000, 0.05},
        {true, 44100, 1000, 1500, 0.05},  {true, 96000, 6000, 4500, 0.05},  {true, 96000, 6000, 6000, 0.05},
        {false, 48000, 9000, 1000, 0.05}, {false, 48000, 9000, 4500, 0.05}, {false, 48000, 9000, 7650, 0.05},
        {false, 48000, 9000, 9000, 0.05}, {false, 48000, 9000, 10800, 0.1}, {false, 48000, 9000, 13500, 0.5},
        {false, 48000, 2000, 1000, 0.05}, {false, 48000, 2000, 1700, 0.05}, {false, 48000, 2000, 2000, 0.05},
        {false, 48000, 2000, 2400, 0.05}, {false, 48000, 2000, 3000, 0.05}, {false, 48000, 2000, 4000, 0.1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.highPass ? "high-pass " : "low-pass ") << c.cornerHz << " Hz at "
                                        << c.sampleRate << " Hz, measured at " << c.freqHz << " Hz");
        // The other band edge sits at its range end, where it is switched off.
        const auto h = c.highPass ? detectionImpulseResponse(c.sampleRate, c.cornerHz, 25000.0f, 16384)
                                  : detectionImpulseResponse(c.sampleRate, 100.0f, c.cornerHz, 16384);
        EXPECT_NEAR(responseDb(h, c.freqHz, c.sampleRate), butterworthDb(c.freqHz, c.cornerHz, c.highPass),
                    c.toleranceDb);
    }
}

TEST(DeEsserDetectionFilters, RangeEndsPassTheFullBandMonoSignal)
{
    // Both edges at their range ends: the detector sees the plain mono mix.
    // Starting from the default band and moving there while running checks
    // that both cascades glide to pass-through (50 ms) instead of keeping a band.
    const double rate = 48000;
    auto processor = makeDeEsser(2, rate, {{P::paramListenDetection, 1.0f}, {P::paramLookAhead, 0.0f}});
    const int length = 9600;
    Audio audio{noise(length, 0.5f, 1), noise(length, 0.5f, 2)};
    const Audio input = audio;

    processInBlocks(*processor, audio, 512); // default band 3500..9000 Hz
    processor->setPropertyValue(0, P::paramFreqLow, 100.0f);
    processor->setPropertyValue(0, P::paramFreqHigh, 25000.0f);
    audio = input;
    processInBlocks(*processor, audio, 512); // glide of 2400 samples, then pass-through

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 4800; i < length; ++i)
            ASSERT_NEAR(audio[size_t(ch)][size_t(i)], 0.5f * (input[0][size_t(i)] + input[1][size_t(i)]), 1e-6f)
                << "channel " << ch << " sample " << i;

    // Mono: the detection signal is the input itself.
    auto mono = makeDeEsser(1, rate,
                            {{P::paramListenDetection, 1.0f},
                             {P::paramLookAhead, 0.0f},
                             {P::paramFreqLow, 100.0f},
                             {P::paramFreqHigh, 25000.0f}});
    Audio monoAudio{noise(2048, 0.8f, 3)};
    const Audio monoInput = monoAudio;
    processInBlocks(*mono, monoAudio, 256);
    for (int i = 0; i < 2048; ++i)
        ASSERT_EQ(monoAudio[0][size_t(i)], monoInput[0][size_t(i)]) << "sample " << i;
}

// ------------------------------------------------------------------ gain computer

TEST(DeEsserGainComputer, ReductionAgainstLevel)
{
    struct Case
    {
        float level, threshold, strength, maxReduction;
        float expected, tolerance;
    };
    const Case cases[] = {
        // Far below the threshold: nothing.
        {-100, -40, 1, 12, 0, 1e-6f},
        {-200, -40, 1, 12, 0, 0.0f},
        {-60, -20, 8, 60, 0, 1e-6f},
        // Knee centre, threshold + M / (2 S): half the maximum.
        {-34, -40, 1, 12, 6, 1e-5f},
        {-16.25f, -20, 8, 60, 30, 1e-4f},
        {-60, -120, 0.5f, 60, 30, 1e-4f},
        {-38.5f, -40, 2, 6, 3, 1e-5f},
        // Far above: the maximum.
        {0, -40, 1, 12, 12, 1e-5f},
        {0, -60, 8, 60, 60, 1e-4f},
        {0, -120, 4, 60, 60, 1e-4f},
        // MaxReduction 0: no reduction anywhere, the threshold itself included.
        {-40, -40, 1, 0, 0, 0.0f},
        {-30, -40, 1, 0, 0, 0.0f},
        {-50, -40, 1, 0, 0, 0.0f},
        {0, 0, 8, 0, 0, 0.0f},
        {-120, -120, 0.5f, 0, 0, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "L " << c.level << " T " << c.threshold << " S " << c.strength << " M "
                                        << c.maxReduction);
        const float r = P::reductionDb(c.level, c.threshold, c.strength, c.maxReduction);
        ASSERT_TRUE(std::isfinite(r));
        EXPECT_NEAR(r, c.expected, c.tolerance);
    }
}

TEST(DeEsserGainComputer, SlopeAtKneeCentreIsStrengthAndCurveStaysInRange)
{
    for (float strength : {0.5f, 1.0f, 2.5f, 8.0f})
        for (float maxReduction : {3.0f, 12.0f, 60.0f})
        {
            SCOPED_TRACE(testing::Message() << "S " << strength << " M " << maxReduction);
            const float threshold = -40.0f;
            const float centre = threshold + maxReduction / (2.0f * strength);
            const float h = 0.02f * maxReduction / strength;
            const float slope = (P::reductionDb(centre + h, threshold, strength, maxReduction) -
                                 P::reductionDb(centre - h, threshold, strength, maxReduction)) /
                                (2.0f * h);
            EXPECT_NEAR(slope, strength, 0.002f * strength);

            // Monotonic, within [0, M], and close to the hard knee
            // min(max(S (L - T), 0), M) away from its corners.
            float previous = 0.0f;
            for (float level = -140.0f; level <= 0.0f; level += 0.25f)
            {
                const float r = P::reductionDb(level, threshold, strength, maxReduction);
                ASSERT_GE(r, previous) << "level " << level;
                ASSERT_GE(r, 0.0f);
                ASSERT_LE(r, maxReduction);
                const float hard = std::min(std::max(strength * (level - threshold), 0.0f), maxReduction);
                const float distanceToCorner =
                    std::min(std::fabs(level - threshold), std::fabs(level - threshold - maxReduction / strength));
                if (distanceToCorner * strength > maxReduction)
                {
                    ASSERT_NEAR(r, hard, 0.01f * maxReduction) << "level " << level;
                }
                previous = r;
            }
        }
}

TEST(DeEsserGainComputer, LevelOfTheEnvelope)
{
    EXPECT_EQ(P::levelDb(0.0f), -200.0f);
    EXPECT_EQ(P::levelDb(1e-12f), -200.0f);
    EXPECT_FLOAT_EQ(P::levelDb(1.0f), 0.0f);
    EXPECT_NEAR(P::levelDb(0.5f), -6.0206f, 1e-4f);
    EXPECT_NEAR(P::levelDb(0.001f), -60.0f, 1e-4f);
}

// ------------------------------------------------------------------ processing

TEST(DeEsserProcess, InBandToneIsCutByMaxReductionAndMetered)
{
    // A loud 6 kHz tone inside the band triggers the reduction; a 16 kHz probe
    // (far above half of FreqLow) shows the shelf's cut and a 100 Hz probe that
    // low frequencies stay as they were.
    struct Case
    {
        double sampleRate;
        int channels;
        float maxReduction;
        float strength;
    };
    const Case cases[] = {{48000, 2, 12, 1}, {48000, 1, 24, 2}, {44100, 2, 6, 1}, {96000, 2, 40, 8}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.channels << " ch, M " << c.maxReduction);
        auto processor = makeDeEsser(c.channels, c.sampleRate,
                                     {{P::paramMaxReduction, c.maxReduction}, {P::paramStrength, c.strength}});
        const int length = static_cast<int>(c.sampleRate * 0.5);
        std::vector<float> x = sine(length, 6000, c.sampleRate, 0.5f);
        const std::vector<float> high = sine(length, 16000, c.sampleRate, 0.05f);
        const std::vector<float> low = sine(length, 100, c.sampleRate, 0.2f);
        addInto(x, high);
        addInto(x, low);
        Audio audio(size_t(c.channels), x);
        processInBlocks(*processor, audio, 512);

        const int start = length / 2;
        const int window = length / 2;
        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto& y = audio[size_t(ch)];
            EXPECT_NEAR(toDb(toneAmplitude(y, start, window, 16000, c.sampleRate) / 0.05), -c.maxReduction,
                        0.05 + 0.002 * c.maxReduction);
            EXPECT_NEAR(toDb(toneAmplitude(y, start, window, 100, c.sampleRate) / 0.2), 0.0, 0.05);
        }
        EXPECT_NEAR(meter(*processor), c.maxReduction, 1e-4f * c.maxReduction);
    }
}

TEST(DeEsserProcess, QuietSignalPassesUnchangedApartFromTheDelay)
{
    // A loud low tone is removed by the detection high-pass; a faint tone in
    // the band stays far below the threshold. The shelf then stays at unity.
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        auto processor = makeDeEsser(2, rate);
        const int delay = latencyOf(*processor);
        const int length = 16384;
        Audio audio{sine(length, 150, rate, 0.8f), sine(length, 220, rate, 0.6f, 1.0)};
        addInto(audio[0], sine(length, 5000, rate, 0.0001f));
        // Fade in so the onset does not click into the band.
        for (int i = 0; i < 2048; ++i)
            for (auto& ch : audio)
                ch[size_t(i)] *= static_cast<float>(0.5 - 0.5 * std::cos(pi * i / 2048));
        const Audio input = audio;
        processInBlocks(*processor, audio, 300);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                const float expected = i < delay ? 0.0f : input[size_t(ch)][size_t(i - delay)];
                ASSERT_NEAR(audio[size_t(ch)][size_t(i)], expected, 1e-6f) << "channel " << ch << " sample " << i;
            }
        EXPECT_LT(meter(*processor), 1e-3f);
    }
}

TEST(DeEsserProcess, SilenceGivesNoReduction)
{
    auto processor = makeDeEsser(2, 48000);

    // From reset: silence reads -200 dB and meters 0 (the meter is first set to
    // something else so that the write is seen).
    processor->setPropertyValue(0, P::paramReduction, 30.0f);
    Audio silence(2, std::vector<float>(4096, 0.0f));
    processInBlocks(*processor, silence, 512);
    EXPECT_EQ(meter(*processor), 0.0f);
    for (const auto& ch : silence)
        for (float v : ch)
            ASSERT_EQ(v, 0.0f);

    // After loud sibilance the reduction falls back to 0 once the envelope has decayed.
    Audio loud(2, sine(4800, 7000, 48000, 0.7f));
    processInBlocks(*processor, loud, 512);
    EXPECT_GT(meter(*processor), 11.9f);
    Audio after(2, std::vector<float>(96000, 0.0f));
    processInBlocks(*processor, after, 512);
    EXPECT_EQ(meter(*processor), 0.0f);
}

TEST(DeEsserProcess, ListenModeOutputsTheDelayedDetectionSignalOnEveryChannel)
{
    const double rate = 48000;
    const int length = 24000;
    // Different channels: an in-band tone on the left, a low tone on the right.
    const Audio input{sine(length, 6000, rate, 0.8f), sine(length, 300, rate, 0.8f)};

    auto undelayed = makeDeEsser(2, rate, {{P::paramListenDetection, 1.0f}, {P::paramLookAhead, 0.0f}});
    Audio reference = input;
    processInBlocks(*undelayed, reference, 512);

    auto processor = makeDeEsser(2, rate, {{P::paramListenDetection, 1.0f}});
    Audio audio = input;
    processInBlocks(*processor, audio, 512);

    const int delay = 96;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const float expected = i < delay ? 0.0f : reference[0][size_t(i - delay)];
            ASSERT_EQ(audio[size_t(ch)][size_t(i)], expected) << "channel " << ch << " sample " << i;
        }

    // The detection signal is the band-passed mono mix: half the left tone at
    // full level (no shelf applied, although the meter shows full reduction),
    // the right channel's low tone gone.
    EXPECT_NEAR(toDb(toneAmplitude(audio[0], length / 2, length / 2, 6000, rate) / 0.4), 0.0, 0.05);
    EXPECT_LT(toDb(toneAmplitude(audio[0], length / 2, length / 2, 300, rate) / 0.4), -100.0);
    EXPECT_NEAR(meter(*processor), 12.0f, 1e-3f);
}

TEST(DeEsserProcess, ShortBlocksKeepTheThirtyTwoSampleSchedule)
{
    const double rate = 48000;
    const int length = 9600;
    // Bursts of in-band tone with gaps, so the reduction keeps moving.
    std::vector<float> x = sine(length, 5500, rate, 0.5f);
    for (int i = 0; i < length; ++i)
        if ((i / 1000) % 2 == 1)
            x[size_t(i)] *= 0.001f;
    addInto(x, sine(length, 440, rate, 0.3f));
    const Audio input{x, sine(length, 8000, rate, 0.1f)};

    Audio reference = input;
    auto referenceProcessor = makeDeEsser(2, rate);
    processInBlocks(*referenceProcessor, reference, 1024);

    for (int blockSize : {1, 5, 31, 32, 33, 100, 511})
    {
        SCOPED_TRACE(blockSize);
        auto processor = makeDeEsser(2, rate);
        Audio audio = input;
        processInBlocks(*processor, audio, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_NEAR(audio[size_t(ch)][size_t(i)], reference[size_t(ch)][size_t(i)], 2e-6f)
                    << "channel " << ch << " sample " << i;
    }
}

TEST(DeEsserProcess, MeterChangesOnlyInBlocksWithAGainUpdate)
{
    auto processor = makeDeEsser(1, 48000);
    std::vector<float> x = sine(96, 6000, 48000, 0.5f);
    // Block of one sample at the start of the schedule: an update happens.
    float* channel[1] = {x.data()};
    processor->process(channel, 1);
    const float first = meter(*processor);
    EXPECT_GE(first, 0.0f);

    // Samples 1..31 in blocks of 5, 6, 20: no update, so a marker value survives.
    processor->setPropertyValue(0, P::paramReduction, 33.0f);
    int position = 1;
    for (int n : {5, 6, 20})
    {
        channel[0] = x.data() + position;
        processor->process(channel, n);
        position += n;
        EXPECT_EQ(meter(*processor), 33.0f) << "after sample " << position;
    }
    // Sample 32 is the next update.
    channel[0] = x.data() + position;
    processor->process(channel, 3);
    EXPECT_NE(meter(*processor), 33.0f);
    EXPECT_GT(meter(*processor), 11.0f);
}

TEST(DeEsserProcess, DelayEqualsReportedLatency)
{
    struct Case
    {
        double sampleRate;
        float lookAheadMs;
        int expectedSamples;
    };
    const Case cases[] = {{48000, 2, 96},    {44100, 2, 88},      {48000, 0, 0},
                          {96000, 40, 3840}, {22050, 13.3f, 293}, {192000, 0.5f, 96}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, " << c.lookAheadMs << " ms");
        // A threshold of 0 dB keeps the shelf at unity, so the impulse arrives intact.
        auto processor = makeDeEsser(2, c.sampleRate, {{P::paramLookAhead, c.lookAheadMs}, {P::paramThreshold, 0.0f}});
        EXPECT_EQ(latencyOf(*processor), c.expectedSamples);

        const int length = c.expectedSamples + 1000;
        Audio audio(2, std::vector<float>(size_t(length), 0.0f));
        audio[0][0] = 0.25f;
        audio[1][0] = -0.25f;
        processInBlocks(*processor, audio, 128);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& y = audio[size_t(ch)];
            const auto peak =
                std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(peak - y.begin(), c.expectedSamples);
            EXPECT_NEAR(*peak, ch == 0 ? 0.25f : -0.25f, 1e-6f);
        }
    }
}

TEST(DeEsserProcess, ChangingLookAheadRestartsTheDelayLine)
{
    const double rate = 48000;
    auto processor = makeDeEsser(1, rate);
    const int length = 8192;
    const std::vector<float> x = sine(length, 250, rate, 0.5f);
    Audio first{std::vector<float>(x.begin(), x.begin() + 4096)};
    processInBlocks(*processor, first, 512);

    processor->setPropertyValue(0, P::paramLookAhead, 5.0f); // 240 samples
    EXPECT_EQ(latencyOf(*processor), 240);
    Audio second{std::vector<float>(x.begin() + 4096, x.end())};
    processInBlocks(*processor, second, 512);
    for (int i = 0; i < 4096; ++i)
    {
        // A gap of silence, then the new delay; nothing of the old line is replayed.
        const float expected = i < 240 ? 0.0f : x[size_t(4096 + i - 240)];
        ASSERT_NEAR(second[0][size_t(i)], expected, 1e-6f) << "sample " << i;
    }
}

TEST(DeEsserProcess, DetectorTimeConstantsFollowAttack)
{
    // With both band edges switched off the detector sees a DC step directly.
    // The meter is read every 32 samples (one gain update per block); it
    // crosses M/2 when the level passes the knee centre, which is placed 3 dB
    // below the step's level for the attack and 20 dB below it for the release.
    // Expected: attack time constant A - 1 ms, release 10 A - 1 ms.
    struct Case
    {
        double sampleRate;
        float attackMs;
    };
    const Case cases[] = {{48000, 1}, {48000, 5}, {44100, 20}, {96000, 2.5f}};
    const float dc = 0.5f;
    const double levelDb = 20.0 * std::log10(dc);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, attack " << c.attackMs << " ms");
        const double attackSamples = (c.attackMs - 1.0) * 0.001 * c.sampleRate;
        const double releaseSamples = (10.0 * c.attackMs - 1.0) * 0.001 * c.sampleRate;

        const auto crossingBlock = [&](float threshold, float input, bool rising, int maxBlocks)
        {
            auto processor = makeDeEsser(1, c.sampleRate,
                                         {{P::paramFreqLow, 100.0f},
                                          {P::paramFreqHigh, 25000.0f},
                                          {P::paramAttack, c.attackMs},
                                          {P::paramThreshold, threshold}});
            if (!rising)
            {
                // Settle on the DC level first (the envelope reaches it).
                Audio settle{std::vector<float>(size_t(32 * 8000), dc)};
                processInBlocks(*processor, settle, 32);
            }
            std::vector<float> block(32, input);
            float* channel[1] = {block.data()};
            for (int b = 0; b < maxBlocks; ++b)
            {
                std::fill(block.begin(), block.end(), input);
                processor->process(channel, 32);
                const bool above = meter(*processor) >= 6.0f;
                if (above == rising)
                    return b;
            }
            return -1;
        };

        // Attack: envelope(n) = dc (1 - a^(n+1)), centre at -3 dB.
        const double attackCrossing =
            attackSamples > 0 ? attackSamples * -std::log(1.0 - std::pow(10.0, -3.0 / 20.0)) - 1.0 : 0.0;
        const int attackBlock = crossingBlock(static_cast<float>(levelDb - 3.0 - 6.0), dc, true, 2000);
        EXPECT_NEAR(attackBlock, std::ceil(attackCrossing / 32.0), 1.0);
        if (c.attackMs == 1.0f)
        {
            EXPECT_EQ(attackBlock, 0); // the very first update already sees the full level
        }

        // Release: envelope(n) = dc r^(n+1), centre at -20 dB.
        const double releaseCrossing = releaseSamples * std::log(10.0) - 1.0;
        const int releaseBlock = crossingBlock(static_cast<float>(levelDb - 20.0 - 6.0), 0.0f, false, 4000);
        EXPECT_NEAR(releaseBlock, std::ceil(releaseCrossing / 32.0), 1.0);
    }
}

// ------------------------------------------------------------------ format, failures, allocation

// Hosts reset a plug-in after a glitch; a block of NaN or Inf must not poison
// the output for good.
TEST(DeEsserProcess, ResetRecoversFromNonFiniteInput)
{
    constexpr double rate = 48000.0;
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        auto processor = makeDeEsser(2, rate);
        Audio poisoned{std::vector<float>(512, bad), std::vector<float>(512, bad)};
        processInBlocks(*processor, poisoned, 512);

        processor->reset();
        const auto tone = sine(4800, 6000.0, rate, 0.5f);
        Audio audio{tone, tone};
        processInBlocks(*processor, audio, 512);
        for (const auto& channel : audio)
            for (const float x : channel)
                ASSERT_TRUE(std::isfinite(x)) << "input " << bad;
        EXPECT_TRUE(std::isfinite(processor->getPropertyValue(0, DeEsserProcessor::paramReduction)));
        // Still de-essing: the loud in-band tone is cut by the full range again.
        EXPECT_NEAR(processor->getPropertyValue(0, DeEsserProcessor::paramReduction), 12.0f, 0.5f);
    }
}

TEST(DeEsserFormat, UnsupportedFormatsAreRefusedAndChangeNothing)
{
    struct Case
    {
        int in, out;
        double rate;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{1, 2, 44100}, {2, 1, 44100}, {3, 3, 44100},    {0, 0, 44100},
                          {4, 4, 48000}, {2, 2, 0.0},   {1, 1, -48000},   {2, 2, std::nan("")},
                          {2, 2, inf},   {2, 2, -inf},  {2, 2, 768000.5}, {2, 2, 1e11}};
    const double rate = 48000;
    const int length = 4096;
    const Audio input{sine(length, 6500, rate, 0.4f), sine(length, 300, rate, 0.4f)};
    Audio expected = input;
    processInBlocks(*makeDeEsser(2, rate), expected, 256);

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.in << " in, " << c.out << " out, " << c.rate << " Hz");
        auto processor = makeDeEsser(2, rate);
        EXPECT_FALSE(processor->setFormat(c.in, c.out, c.rate, 512));
        EXPECT_EQ(latencyOf(*processor), 96);
        Audio audio = input;
        processInBlocks(*processor, audio, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_EQ(audio[size_t(ch)][size_t(i)], expected[size_t(ch)][size_t(i)]) << ch << " " << i;
    }

    DeEsserProcessor processor;
    EXPECT_TRUE(processor.setFormat(1, 1, 44100, 64));
    EXPECT_TRUE(processor.setFormat(2, 2, 192000, 1024));
    EXPECT_TRUE(processor.setFormat(2, 2, 768000, 1024));
}

TEST(DeEsserFormat, CornersAboveNyquistStayStable)
{
    // Band edges and the shelf corner (half of FreqLow) above the Nyquist
    // frequency of a low rate: the filters are held below it and stay stable.
    struct Case
    {
        double rate;
        float freqLow, freqHigh, listen;
    };
    const Case cases[] = {
        {8000, 8800, 25000, 0},  // the "Female Voice" preset at 8 kHz
        {8000, 25000, 25000, 0}, // the highest FreqLow an effect description may set
        {16000, 8800, 25000, 0},  {16000, 7000, 9000, 1},   {16000, 9000, 12000, 1},
        {22050, 24000, 24500, 0}, {44100, 25000, 25000, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, FreqLow " << c.freqLow << ", FreqHigh " << c.freqHigh
                                        << ", listen " << c.listen);
        auto processor = makeDeEsser(2, c.rate,
                                     {{P::paramFreqLow, c.freqLow},
                                      {P::paramFreqHigh, c.freqHigh},
                                      {P::paramThreshold, -50.0f},
                                      {P::paramMaxReduction, 13.0f},
                                      {P::paramListenDetection, c.listen}},
                                     512);
        const int length = int(2 * c.rate);
        Audio audio{noise(length, 1.0f, 11), noise(length, 1.0f, 12)};
        processInBlocks(*processor, audio, 512);
        for (const auto& channel : audio)
        {
            const auto bad = std::find_if(channel.begin(), channel.end(), [](float v) { return !std::isfinite(v); });
            ASSERT_EQ(bad, channel.end()) << "first non-finite sample " << (bad - channel.begin());
            float peak = 0.0f;
            for (float v : channel)
                peak = std::max(peak, std::fabs(v));
            // Full-scale noise through a stable cut or band-pass cannot grow much.
            EXPECT_LT(peak, 4.0f);
        }
    }
}

TEST(DeEsserFormat, NullProcessingInfoIsReported)
{
    DeEsserProcessor processor;
    testing::internal::CaptureStderr();
    processor.getProcessingInfo(nullptr);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("processingInfoStruct != nullptr"), std::string::npos) << report;
}

TEST(DeEsserProcess, NoAllocationWhileProcessing)
{
    for (int channels : {1, 2})
    {
        SCOPED_TRACE(channels);
        const double rate = 44100;
        const int maxBlock = 1024;
        auto processor = makeDeEsser(channels, rate, {}, maxBlock);
        std::vector<float> x = sine(maxBlock, 6000, rate, 0.6f);
        addInto(x, noise(maxBlock, 0.2f, 7));
        Audio audio(size_t(channels), x);
        float* ptrs[2] = {nullptr, nullptr};
        for (int ch = 0; ch < channels; ++ch)
            ptrs[ch] = audio[size_t(ch)].data();

        testsupport::AllocationCounter counter;
        for (int n : {1024, 1, 37, 512, 1024})
            processor->process(ptrs, n);
        // Parameter moves within their ranges, listen mode, the longest look-ahead.
        processor->setPropertyValue(0, P::paramLookAhead, 40.0f);
        processor->setPropertyValue(0, P::paramFreqLow, 5000.0f);
        processor->setPropertyValue(0, P::paramFreqHigh, 25000.0f);
        processor->setPropertyValue(0, P::paramAttack, 20.0f);
        processor->process(ptrs, 1024);
        processor->setPropertyValue(0, P::paramListenDetection, 1.0f);
        processor->setPropertyValue(0, P::paramFreqLow, 100.0f);
        processor->process(ptrs, 777);
        processor->reset();
        processor->process(ptrs, 1024);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_GT(meter(*processor), 0.0f);
    }
}
