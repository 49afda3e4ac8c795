// The compressor as a listener hears it: the static curve, attack and release
// times, look-ahead, oversampling, the side chain and glides.

#include "PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "ProcessorTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace processortest;
using C = tessera::dspprocessors::CompressorProcessor;

constexpr double rate = 48000.0;

TEST(Compressor, SteadyLevelsGiveTheStaticCurvesReduction)
{
    // Expected reductions worked out by hand from the soft-knee curve:
    // below T - W/2 none; inside the knee (S - 1)(L - T + W/2)^2 / (2W);
    // above it (L - T)(1 - S). A 1 kHz sine at 48 kHz peaks exactly on its
    // amplitude, so the peak detector reads the level in dB given here.
    const struct
    {
        const char* what;
        double levelDb; // peak level, or RMS level when rmsMs > 0
        float threshold, ratio, knee, rmsMs;
        double expectedDb;
    } cases[] = {
        {"far below", -40.0, -20.0f, 4.0f, 10.0f, 0.0f, 0.0},
        {"at the knee's start", -25.0, -20.0f, 4.0f, 10.0f, 0.0f, 0.0},
        {"knee centre", -20.0, -20.0f, 4.0f, 10.0f, 0.0f, 0.9375},
        {"inside the knee", -17.0, -20.0f, 4.0f, 10.0f, 0.0f, 2.4},
        {"knee end", -15.0, -20.0f, 4.0f, 10.0f, 0.0f, 3.75},
        {"above", -10.0, -20.0f, 4.0f, 10.0f, 0.0f, 7.5},
        {"far above", 0.0, -20.0f, 4.0f, 10.0f, 0.0f, 15.0},
        {"hard knee just below", -21.0, -20.0f, 2.0f, 0.0f, 0.0f, 0.0},
        {"hard knee above", -8.0, -20.0f, 2.0f, 0.0f, 0.0f, 6.0},
        {"ratio 1 changes nothing", 0.0, -40.0f, 1.0f, 6.0f, 0.0f, 0.0},
        {"ratio 100 limits at the threshold", -6.0, -30.0f, 100.0f, 0.0f, 0.0f, 24.0},
        {"ratio 100 below the threshold", -35.0, -30.0f, 100.0f, 0.0f, 0.0f, 0.0},
        {"RMS level decides", -10.0, -20.0f, 4.0f, 0.0f, 20.0f, 7.5},
        {"RMS level below", -23.0, -20.0f, 4.0f, 0.0f, 20.0f, 0.0},
    };
    for (const auto& c : cases)
    {
        // RMS of a sine is its amplitude / sqrt 2; a 20 ms window holds whole periods.
        const double amplitude = dbToLinear(c.levelDb) * (c.rmsMs > 0.0f ? std::sqrt(2.0) : 1.0);
        Owned comp("Compressor", 1, rate,
                   {{C::paramThreshold, c.threshold},
                    {C::paramRatio, c.ratio},
                    {C::paramSoftknee, c.knee},
                    {C::paramAttack, 0.0f},
                    {C::paramRelease, 5000.0f},
                    {C::paramRmsWindowMs, c.rmsMs}});
        Audio audio = {sine(int(rate), 1000.0, rate, float(amplitude))};
        processInBlocks(*comp.get(), audio, 512);
        const double out = toneAmplitude(audio[0], 24000, 19200, 1000.0, rate);
        EXPECT_NEAR(toDb(amplitude / out), c.expectedDb, 0.05) << c.what;
        EXPECT_NEAR(comp.value(C::paramGainReduction), c.expectedDb, 0.05) << c.what << " (meter)";
    }
}

// With a limiter (ratio 100, hard knee) above its threshold the reduction is
// the envelope's level above the threshold. Processed one sample per block,
// the meter reads the envelope sample by sample (at the base rate).
std::vector<double> envelopeOfSteps(double fromLevel, double toLevel, float attackMs, float releaseMs, bool oversample,
                                    int stepAt, int length)
{
    const float threshold = -60.0f;
    Owned comp("Compressor", 1, rate,
               {{C::paramThreshold, threshold},
                {C::paramRatio, 100.0f},
                {C::paramSoftknee, 0.0f},
                {C::paramAttack, attackMs},
                {C::paramRelease, releaseMs},
                {C::paramOversample, oversample ? 1.0f : 0.0f}});
    std::vector<double> envelope(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        float sample = float(i < stepAt ? fromLevel : toLevel);
        float* channels[1] = {&sample};
        comp->process(channels, 1);
        envelope[size_t(i)] = dbToLinear(threshold + comp.value(C::paramGainReduction));
    }
    return envelope;
}

TEST(Compressor, AttackAndReleaseAreTheTimeConstantsOfTheEnvelope)
{
    // After one time constant the envelope has covered 1 - 1/e of a step.
    const struct
    {
        float attackMs, releaseMs;
        bool rising, oversample;
    } cases[] = {
        {1.0f, 5000.0f, true, false}, {10.0f, 5000.0f, true, false}, {50.0f, 5000.0f, true, false},
        {0.0f, 20.0f, false, false},  {0.0f, 100.0f, false, false},  {0.0f, 400.0f, false, false},
        {10.0f, 5000.0f, true, true}, {0.0f, 100.0f, false, true},
    };
    const int stepAt = 48000; // 20 time constants of the slowest attack
    for (const auto& c : cases)
    {
        const double from = c.rising ? 0.01 : 1.0;
        const double to = c.rising ? 1.0 : 0.1;
        const double ms = c.rising ? c.attackMs : c.releaseMs;
        const std::vector<double> env = envelopeOfSteps(from, to, c.attackMs, c.releaseMs, c.oversample, stepAt,
                                                        stepAt + int(ms * 0.001 * rate * 4) + 10);
        EXPECT_NEAR(env[size_t(stepAt - 1)], from, 1e-3 * from)
            << "settled before the step, " << c.attackMs << " / " << c.releaseMs << " ms, " << c.oversample;
        int reached = -1;
        for (size_t i = size_t(stepAt); i < env.size(); ++i)
            if (std::fabs(env[i] - from) >= (1.0 - std::exp(-1.0)) * std::fabs(to - from))
            {
                reached = int(i) - stepAt;
                break;
            }
        const double expected = ms * 0.001 * rate;
        // The oversampling filters smear the step over a few samples.
        EXPECT_NEAR(reached, expected, 0.01 * expected + (c.oversample ? 4.0 : 1.0))
            << (c.rising ? "attack " : "release ") << ms << " ms" << (c.oversample ? ", oversampled" : "");
    }
}

TEST(Compressor, InstantAttackFollowsARisingPeakAtOnce)
{
    const std::vector<double> env = envelopeOfSteps(0.01, 1.0, 0.0f, 100.0f, false, 4800, 4810);
    EXPECT_NEAR(env[4800], 1.0, 1e-4);
}

TEST(Compressor, LookAheadDelaysTheAudioByTheReportedLatencyAndLowersTheGainFirst)
{
    const struct
    {
        float lookAheadMs;
        bool oversample;
        int latency;
    } cases[] = {{0.0f, false, 0}, {5.0f, false, 240}, {1.0f, false, 48}, {1.0f, true, 48}, {40.0f, false, 1920}};
    for (const auto& c : cases)
    {
        // Unity gain path: the impulse comes out where the latency says.
        Owned plain("Compressor", 1, rate,
                    {{C::paramRatio, 1.0f},
                     {C::paramLookAhead, c.lookAheadMs},
                     {C::paramOversample, c.oversample ? 1.0f : 0.0f}});
        EXPECT_EQ(plain.latency(), c.latency) << c.lookAheadMs << " ms";
        Audio impulse = {std::vector<float>(4096, 0.0f)};
        impulse[0][100] = 1.0f;
        processInBlocks(*plain.get(), impulse, 512);
        size_t peak = 0;
        for (size_t i = 0; i < impulse[0].size(); ++i)
            if (std::fabs(impulse[0][i]) > std::fabs(impulse[0][peak]))
                peak = i;
        if (c.oversample)
        {
            // The half-band filters add their own few samples, which are not reported.
            EXPECT_GE(int(peak) - 100, c.latency);
            EXPECT_LE(int(peak) - 100, c.latency + 6);
        }
        else
        {
            EXPECT_EQ(int(peak) - 100, c.latency) << c.lookAheadMs << " ms";
            EXPECT_FLOAT_EQ(impulse[0][peak], 1.0f);
        }
    }

    // A limiter with 5 ms look-ahead: the gain is down before the step comes
    // out, so nothing overshoots the threshold even with a slow attack.
    Owned limiter("Compressor", 1, rate,
                  {{C::paramThreshold, -20.0f},
                   {C::paramRatio, 100.0f},
                   {C::paramSoftknee, 0.0f},
                   {C::paramAttack, 1.0f},
                   {C::paramRelease, 200.0f},
                   {C::paramLookAhead, 5.0f}});
    Audio audio = {std::vector<float>(48000, 0.01f)};
    for (size_t i = 24000; i < audio[0].size(); ++i)
        audio[0][i] = 1.0f;
    processInBlocks(*limiter.get(), audio, 480);
    EXPECT_LT(audio[0][24000 + 240 - 1], 0.01f * 0.9f)
        << "the quiet sample just before the step is already turned down";
    EXPECT_LT(peakAbs(audio[0], 24000 + 240, 48000), 0.1 * dbToLinear(0.5)) << "no overshoot";
    EXPECT_NEAR(audio[0][47999], 0.1, 0.002);
}

// Level, relative to the tone, of the third harmonic of a 19 kHz tone folded
// back to 9 kHz: the first product of fast gain changes that aliases at
// 48 kHz, and the one that running the dynamics at 96 kHz is there to remove
// (it lands at 39 kHz there, and the decimation filter takes it out).
double thirdHarmonicAliasDb(bool oversample)
{
    const double f = 19000.0;
    Owned comp("Compressor", 1, rate,
               {{C::paramThreshold, -40.0f},
                {C::paramRatio, 100.0f},
                {C::paramSoftknee, 0.0f},
                {C::paramAttack, 0.0f},
                {C::paramRelease, 0.2f},
                {C::paramOversample, oversample ? 1.0f : 0.0f}});
    Audio audio = {sine(int(rate), f, rate, 0.9f)};
    processInBlocks(*comp.get(), audio, 512);
    const double fundamental = toneAmplitude(audio[0], 8192, 32768, f, rate);
    return toDb(toneAmplitude(audio[0], 8192, 32768, 3.0 * f - rate, rate) / fundamental);
}

TEST(Compressor, OversamplingRemovesTheAliasOfHeavyReductionNearNyquist)
{
    const double without = thirdHarmonicAliasDb(false);
    const double with = thirdHarmonicAliasDb(true);
    EXPECT_GT(without, -35.0) << "without oversampling the alias must be plainly there";
    EXPECT_LT(with, -60.0);
}

TEST(Compressor, SideChainBandChoosesWhatTriggersTheReduction)
{
    const struct
    {
        const char* what;
        float lowCut, highCut;
        double toneHz;
        double minDb, maxDb;
    } cases[] = {
        {"full band reduces any tone", 10.0f, 25000.0f, 100.0, 14.5, 15.5},
        {"a tone in the band is reduced", 2000.0f, 8000.0f, 4000.0, 12.0, 15.5},
        {"a tone below the band is left alone", 2000.0f, 8000.0f, 100.0, 0.0, 0.5},
        {"an empty band silences the side chain", 1000.0f, 1000.0f, 1000.0, 0.0, 0.0},
    };
    for (const auto& c : cases)
    {
        Owned comp("Compressor", 2, rate,
                   {{C::paramThreshold, -20.0f},
                    {C::paramRatio, 4.0f},
                    {C::paramSoftknee, 0.0f},
                    {C::paramAttack, 0.0f},
                    {C::paramRelease, 1000.0f},
                    {C::paramSCLowCut, c.lowCut},
                    {C::paramSCHighCut, c.highCut}});
        Audio audio = {sine(int(rate), c.toneHz, rate, 1.0f), sine(int(rate), c.toneHz, rate, 1.0f)};
        processInBlocks(*comp.get(), audio, 512);
        const double reduction = -toDb(toneAmplitude(audio[0], 24000, 19200, c.toneHz, rate));
        EXPECT_GE(reduction, c.minDb - 0.01) << c.what;
        EXPECT_LE(reduction, c.maxDb + 0.01) << c.what;
        EXPECT_EQ(audio[0], audio[1]) << c.what;
    }
}

TEST(Compressor, ParameterJumpsGlideWithoutClicks)
{
    // A 200 Hz sine moves by at most 2 pi f / rate times its amplitude per
    // sample (a little more while the 1 ms attack moves the gain); a gain that
    // jumped at a peak would move by a large part of the amplitude.
    const struct
    {
        const char* what;
        int index;
        float before, after;
    } cases[] = {
        {"threshold down", C::paramThreshold, 0.0f, -40.0f},
        {"threshold up", C::paramThreshold, -40.0f, 0.0f},
        {"ratio", C::paramRatio, 1.0f, 100.0f},
        {"input gain", C::paramInputGain, 0.0f, 20.0f},
        {"output gain", C::paramOutputGain, 0.0f, 20.0f},
        {"output gain down", C::paramOutputGain, 20.0f, -40.0f},
    };
    for (const auto& c : cases)
    {
        Owned comp(
            "Compressor", 1, rate,
            {{C::paramThreshold, -20.0f}, {C::paramAttack, 1.0f}, {C::paramRelease, 50.0f}, {c.index, c.before}});
        Audio audio = {sine(int(rate), 200.0, rate, 0.5f)};
        processInBlocks(*comp.get(), audio, 512, 0, 24000);
        comp.set(c.index, c.after);
        processInBlocks(*comp.get(), audio, 512, 24000, 48000);
        const double largest = std::max(peakAbs(audio[0], 12000, 24000), peakAbs(audio[0], 36000, 48000));
        EXPECT_LE(largestStep(audio[0], 12000, 48000), 1.25 * 2.0 * pi * 200.0 / rate * largest) << c.what;
    }
}

TEST(Compressor, ChangingTheRmsWindowWhilePlayingKeepsTheLevel)
{
    Owned comp("Compressor", 1, rate,
               {{C::paramThreshold, -30.0f},
                {C::paramRatio, 4.0f},
                {C::paramAttack, 0.0f},
                {C::paramRelease, 0.0f},
                {C::paramRmsWindowMs, 10.0f}});
    Audio audio = {sine(int(rate), 1000.0, rate, 0.5f)};
    processInBlocks(*comp.get(), audio, 512, 0, 24000);
    const double before = comp.value(C::paramGainReduction);
    comp.set(C::paramRmsWindowMs, 40.0f);
    processInBlocks(*comp.get(), audio, 512, 24000, 24512);
    EXPECT_NEAR(comp.value(C::paramGainReduction), before, 0.05) << "the new window starts from the old level";
    processInBlocks(*comp.get(), audio, 512, 24512, 48000);
    EXPECT_NEAR(comp.value(C::paramGainReduction), before, 0.05);
    EXPECT_LE(largestStep(audio[0], 23000, 26000), 1.05 * 2.0 * pi * 1000.0 / rate * peakAbs(audio[0], 23000, 26000));
}

TEST(Compressor, MeterReadsTheLargestReductionOfTheLastBlock)
{
    Owned comp("Compressor", 1, rate,
               {{C::paramThreshold, -20.0f},
                {C::paramRatio, 100.0f},
                {C::paramSoftknee, 0.0f},
                {C::paramAttack, 0.0f},
                {C::paramRelease, 0.0f}});
    Audio settle = {std::vector<float>(4800, 0.0f)};
    processInBlocks(*comp.get(), settle, 512); // let the glides finish
    Audio block = {std::vector<float>(512, 0.01f)};
    block[0][300] = 1.0f; // one loud sample: 20 dB above the threshold
    processInBlocks(*comp.get(), block, 512);
    EXPECT_NEAR(comp.value(C::paramGainReduction), 20.0, 0.01);

    Audio quiet = {std::vector<float>(512, 0.01f)};
    processInBlocks(*comp.get(), quiet, 512);
    EXPECT_EQ(comp.value(C::paramGainReduction), 0.0f) << "below the knee the meter reads 0";
}

} // namespace
