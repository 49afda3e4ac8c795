// The low/high cut and the EQ band as a listener hears them: magnitude
// responses against the analog prototypes, and glides on parameter changes.

#include "PlaybackEngine/DspProcessors/LoHiCutProcessor.h"
#include "PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"
#include "ProcessorTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace processortest;
using Cut = tessera::dspprocessors::LoHiCutProcessor;
using Eq = tessera::dspprocessors::ParametricEqBandProcessor;

constexpr double rate = 48000.0;

// Feeds a 65536-sample unit impulse through the processor in 1024-sample blocks and returns the
// output, which the tests hand to responseDb to compare with the expected level at one frequency.
std::vector<float> impulseResponse(Owned& processor, int length = 1 << 16)
{
    Audio audio = {std::vector<float>(size_t(length), 0.0f)};
    audio[0][0] = 1.0f;
    processInBlocks(*processor.get(), audio, 1024);
    return audio[0];
}

TEST(LowHighCut, ResponsesFollowTheAnalogPrototypes)
{
    // Expected: first order |H| = f / sqrt(f^2 + fc^2) (high-pass) or
    // fc / sqrt(f^2 + fc^2) (low-pass); second order Butterworth
    // f^4 / (f^4 + fc^4) in power. -3.01 dB at the corner, 6 or 12 dB per octave.
    const struct
    {
        bool steep;
        float lowCut, highCut;
        double freq, expectedDb, toleranceDb;
    } cases[] = {
        {false, 100.0f, 25000.0f, 25.0, -12.304, 0.05},  {false, 100.0f, 25000.0f, 50.0, -6.990, 0.05},
        {false, 100.0f, 25000.0f, 100.0, -3.010, 0.05},  {false, 100.0f, 25000.0f, 200.0, -0.969, 0.05},
        {false, 100.0f, 25000.0f, 1000.0, -0.043, 0.05}, {true, 100.0f, 25000.0f, 25.0, -24.099, 0.1},
        {true, 100.0f, 25000.0f, 50.0, -12.304, 0.05},   {true, 100.0f, 25000.0f, 100.0, -3.010, 0.05},
        {true, 100.0f, 25000.0f, 200.0, -0.263, 0.05},   {true, 100.0f, 25000.0f, 1000.0, 0.0, 0.05},
        {false, 10.0f, 2000.0f, 500.0, -0.263, 0.05},    {false, 10.0f, 2000.0f, 1000.0, -0.969, 0.05},
        {false, 10.0f, 2000.0f, 2000.0, -3.010, 0.1},    {false, 10.0f, 2000.0f, 4000.0, -6.990, 0.2},
        {false, 10.0f, 2000.0f, 8000.0, -12.304, 0.5},   {true, 10.0f, 2000.0f, 500.0, -0.017, 0.05},
        {true, 10.0f, 2000.0f, 1000.0, -0.263, 0.05},    {true, 10.0f, 2000.0f, 2000.0, -3.010, 0.1},
        {true, 10.0f, 2000.0f, 4000.0, -12.304, 0.3},    {true, 10.0f, 2000.0f, 8000.0, -24.099, 1.0},
    };
    // Example for the first rows: a first-order high-pass at fc = 100 Hz gives 25 / sqrt(625 +
    // 10000) ≈ 0.2425 at 25 Hz, i.e. -12.304 dB. The steep slope gives 0.25^4 / (1 + 0.25^4) ≈
    // 0.00389 in power, i.e. -24.099 dB. In each group the other cut (25 kHz or 10 Hz) sits far
    // from the tested frequencies, so one corner is checked at a time. Tolerances widen toward 8
    // kHz, nearer half the rate.
    for (const auto& c : cases)
    {
        // Each row builds a fresh one-channel processor, so no state or glide carries over from
        // the previous row.
        Owned cut("LowHighCut", 1, rate,
                  {{Cut::paramSteepSlope, c.steep ? 1.0f : 0.0f},
                   {Cut::paramLowCut, c.lowCut},
                   {Cut::paramHighCut, c.highCut}});
        EXPECT_NEAR(responseDb(impulseResponse(cut), c.freq, rate), c.expectedDb, c.toleranceDb)
            << (c.steep ? "12" : "6") << " dB/oct, cuts " << c.lowCut << " / " << c.highCut << " Hz, at " << c.freq
            << " Hz";
    }
}

TEST(LowHighCut, HighCutsPassDcExactlyAndTheEndsOfTheRangesStillFilter)
{
    for (bool steep : {false, true})
        for (double nu : {0.001, 0.05, 0.3, 0.5})
        {
            // A biquad's gain at DC is (b0 + b1 + b2) / (1 + a1 + a2) with a0 taken as one. So the
            // high cut must give exactly unity, and the low cut's numerator must sum to zero,
            // putting a zero at DC, for every nu from 0.001 to 0.5.
            const auto c = Cut::designHighCut(nu, steep);
            EXPECT_NEAR((c.b0 + c.b1 + c.b2) / (1.0 + c.a1 + c.a2), 1.0, 1e-12) << steep << " " << nu;
            const auto h = Cut::designLowCut(nu, steep);
            EXPECT_NEAR(h.b0 + h.b1 + h.b2, 0.0, 1e-15) << "a high-pass blocks DC";
        }

    // Never bypassed: at 10 Hz / 25 kHz the cuts still act, weakly.
    Owned wide("LowHighCut", 1, rate, {{Cut::paramLowCut, 10.0f}, {Cut::paramHighCut, 25000.0f}});
    // With the cuts at 10 Hz and 25 kHz, a first-order prototype gives about -7 dB at 5 Hz and
    // -2.1 dB at 20 kHz. The -6 and -1 dB limits therefore show both filters still act, while 1
    // kHz stays within 0.05 dB.
    const std::vector<float> h = impulseResponse(wide);
    EXPECT_LT(responseDb(h, 5.0, rate), -6.0);
    EXPECT_LT(responseDb(h, 20000.0, rate), -1.0);
    EXPECT_NEAR(responseDb(h, 1000.0, rate), 0.0, 0.05);
}

TEST(ParametricEqBand, ResponsesFollowThePeakingPrototype)
{
    // |H(j W)|^2 = ((1 - W^2)^2 + (W sqrt g / Q)^2) / ((1 - W^2)^2 + (W / (sqrt g Q))^2), W = f / f0.
    const struct
    {
        float freq, gainDb, q;
        double at, expectedDb, toleranceDb;
    } cases[] = {
        {1000.0f, 12.0f, 1.4142135f, 250.0, 0.536, 0.05},
        {1000.0f, 12.0f, 1.4142135f, 500.0, 2.516, 0.05},
        {1000.0f, 12.0f, 1.4142135f, 900.0, 10.777, 0.05},
        {1000.0f, 12.0f, 1.4142135f, 1000.0, 12.0, 0.01},
        {1000.0f, 12.0f, 1.4142135f, 2000.0, 2.516, 0.1},
        {1000.0f, 12.0f, 1.4142135f, 4000.0, 0.536, 0.1},
        {1000.0f, -12.0f, 4.0f, 500.0, -0.425, 0.05},
        {1000.0f, -12.0f, 4.0f, 900.0, -6.874, 0.05},
        {1000.0f, -12.0f, 4.0f, 1000.0, -12.0, 0.01},
        {1000.0f, -12.0f, 4.0f, 2000.0, -0.425, 0.05},
        {300.0f, 6.0f, 0.5f, 75.0, 1.373, 0.05},
        {300.0f, 6.0f, 0.5f, 300.0, 6.0, 0.01},
        {300.0f, 6.0f, 0.5f, 1200.0, 1.373, 0.05},
        {2000.0f, -24.0f, 16.0f, 1800.0, -3.758, 0.05},
        {2000.0f, -24.0f, 16.0f, 2000.0, -24.0, 0.05},
        {2000.0f, -24.0f, 16.0f, 4000.0, -0.117, 0.05},
        {12000.0f, 9.0f, 1.0f, 12000.0, 9.0, 0.01},
        {1000.0f, 0.0f, 2.0f, 1000.0, 0.0, 1e-4},
        {1000.0f, 0.0f, 2.0f, 20.0, 0.0, 1e-4},
    };
    // At W = 1 the ratio reduces to g^2, so the centre reads exactly gainDb. At 0 dB gain,
    // numerator and denominator match for every W, hence the 1e-4 dB tolerance. The Q = sqrt 2
    // rows mirror each other in octaves: 500 and 2000 Hz both read 2.516 dB.
    for (const auto& c : cases)
    {
        Owned band("ParametricEqBand", 1, rate,
                   {{Eq::paramFreq, c.freq}, {Eq::paramGain, c.gainDb}, {Eq::paramQ, c.q}});
        EXPECT_NEAR(responseDb(impulseResponse(band), c.at, rate), c.expectedDb, c.toleranceDb)
            << c.freq << " Hz, " << c.gainDb << " dB, Q " << c.q << ", at " << c.at << " Hz";
    }
}

// Level of a 200 Hz tone in a 5 ms window.
double windowLevelDb(const std::vector<float>& x, int start)
{
    // 240 samples are 5 ms at 48 kHz, exactly one period of 200 Hz, so rms times sqrt 2 is the
    // tone's amplitude with no ripple from a partial period.
    return toDb(rms(x, start, start + 240) * std::sqrt(2.0));
}

TEST(FilterProcessors, ParameterChangesGlideOverFiftyMilliseconds)
{
    const struct
    {
        const char* type;
        std::vector<std::pair<int, float>> others;
        int index;
        float before, after;
        double levelBeforeDb, levelAfterDb; // of a 200 Hz tone
    } cases[] = {
        {"LowHighCut", {}, Cut::paramLowCut, 20.0f, 2000.0f, -0.04, -20.0},
        {"LowHighCut", {}, Cut::paramHighCut, 20000.0f, 20.0f, 0.0, -20.0},
        {"LowHighCut", {{Cut::paramLowCut, 400.0f}}, Cut::paramSteepSlope, 0.0f, 1.0f, -7.0, -12.3},
        {"ParametricEqBand", {{Eq::paramFreq, 200.0f}}, Eq::paramGain, 0.0f, -24.0f, 0.0, -24.0},
        {"ParametricEqBand", {{Eq::paramGain, -12.0f}}, Eq::paramFreq, 5000.0f, 200.0f, 0.0, -12.0},
    };
    // The expected levels follow the prototypes at 200 Hz. A 20 Hz first-order low cut gives 200 /
    // sqrt(200^2 + 20^2) ≈ -0.04 dB, and a 2000 Hz one about -20 dB. With the low cut at 400 Hz,
    // the steep slope moves 200 Hz from -7.0 dB to 10 log10(1/17) ≈ -12.3 dB.
    for (const auto& c : cases)
    {
        std::vector<std::pair<int, float>> settings = c.others;
        settings.push_back({c.index, c.before});
        Owned filter(c.type, 1, rate, settings);
        Audio audio = {sine(int(rate), 200.0, rate, 0.5f)};
        // The change falls at sample 24000, half way through the tone and on a 480-sample block
        // boundary. The tone is processed up to it, the parameter is set, then the rest is
        // processed, as automation between blocks would do.
        const int change = 24000;
        processInBlocks(*filter.get(), audio, 480, 0, change);
        filter.set(c.index, c.after);
        processInBlocks(*filter.get(), audio, 480, change, int(rate));

        // Each level is normalised by the input amplitude 0.5. before is the last period ahead of
        // the change, start is the first 5 ms after it, and after begins 4800 samples (100 ms)
        // later, well past a fifty-millisecond glide.
        const double before = windowLevelDb(audio[0], change - 480) - toDb(0.5);
        const double start = windowLevelDb(audio[0], change) - toDb(0.5);
        const double after = windowLevelDb(audio[0], change + 4800) - toDb(0.5);
        EXPECT_NEAR(before, c.levelBeforeDb, 0.5) << c.type << " " << c.index;
        EXPECT_NEAR(after, c.levelAfterDb, 1.0) << c.type << " " << c.index;
        // Within the first 5 ms the level has moved less than a fifth of the way.
        EXPECT_LT(std::fabs(start - before), 0.2 * std::fabs(c.levelAfterDb - c.levelBeforeDb))
            << c.type << " " << c.index;
        // 2π·200/48000·0.5 ≈ 0.0131 is the largest change between adjacent samples that a
        // 0.5-amplitude 200 Hz sine can make. With 10% margin, any jump in the output around the
        // change would exceed it.
        EXPECT_LE(largestStep(audio[0], change - 480, change + 4800), 1.1 * 2.0 * pi * 200.0 / rate * 0.5)
            << c.type << " " << c.index;
    }
}

} // namespace
