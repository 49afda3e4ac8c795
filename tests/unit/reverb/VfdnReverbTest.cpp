#include "ReverbTestRig.h"

#include "AllocationCounter.h"
#include "PlaybackEngine/DspProcessors/VfdnReverbTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

using namespace reverb_test;
using P = VfdnReverbProcessor;

namespace
{
// The late tail alone: no dry signal, no early reflections, no output filters.
Settings lateOnly(Settings extra = {})
{
    Settings s = {{P::paramDryLevel, -60.0f}, {P::paramERDirect, -60.0f}, {P::paramERtoLate, -60.0f},
                  {P::paramLateLevel, 0.0f},  {P::paramLowCut, 10.0f},    {P::paramHighCut, 25000.0f}};
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
}

std::vector<float> channel(const Audio& a, int c)
{
    return a[size_t(c)];
}
} // namespace

TEST(VfdnReverbParameters, TableNamesRangesDefaultsAndFlags)
{
    struct Row
    {
        const char* name;
        float minValue, maxValue, defaultValue;
        int flags;
    };
    const Row rows[] = {
        {"Quality", 1, 4, 3, 1},
        {"VelvetIn", 0, 1, 1, 32},
        {"VelvetOut", 0, 1, 0, 32},
        {"DryLevel", -60, 20, 0, 0},
        {"LateLevel", -60, 20, -20, 0},
        {"ERDirect", -60, 20, -20, 0},
        {"ERtoLate", -60, 20, -20, 0},
        {"PreDelay", 0, 500, 0, 8},
        {"Stereo", 0, 150, 100, 0},
        {"ModFreq", 0, 10, 1, 8},
        {"ModAmp", 0, 1, 0.07f, 8},
        {"ModType", 0, 1, 0, 1},
        {"ReverbTimeMs", 100, 10000, 2500, 8},
        {"LateRoomScale", 0.5f, 4, 1, 2},
        {"TimeLow", 50, 200, 100, 2},
        {"TimeMid", 50, 200, 75, 2},
        {"TimeHigh", 50, 200, 50, 2},
        {"FeedbackTop", 500, 20000, 15000, 2},
        {"LowMidFreq", 50, 500, 200, 2},
        {"MidHighFreq", 1000, 10000, 5000, 2},
        {"LowCut", 10, 25000, 100, 2},
        {"HighCut", 10, 25000, 10000, 2},
        {"PeakFreq", 10, 25000, 1000, 2},
        {"PeakGain", -24, 24, 0, 0},
        {"PeakQ", 0.05f, 16, 1.4142135f, 2},
    };
    P p;
    ASSERT_EQ(p.getNumParameters(), int(std::size(rows)));
    for (int i = 0; i < p.getNumParameters(); ++i)
    {
        tessera::dspprocessors::ParameterInfo info{};
        p.getParameterInfo(i, &info);
        SCOPED_TRACE(rows[i].name);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_EQ(info.minValue, rows[i].minValue);
        EXPECT_EQ(info.maxValue, rows[i].maxValue);
        EXPECT_EQ(p.getPropertyValue(0, i), rows[i].defaultValue);
        EXPECT_EQ(info.flags, rows[i].flags);
    }
    tessera::dspprocessors::ProcessingInfoStruct info{-1, true};
    p.getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_FALSE(info.tempoSynced);
}

// A wrong sign in a table would make the network gain or lose energy on every pass.
TEST(VfdnReverbTables, MixingMatricesAreOrthogonalWithAFirstRowOfOnes)
{
    for (int n : tessera::dspprocessors::vfdn::lineCounts)
    {
        const char* const* s = tessera::dspprocessors::vfdn::mixingSignsForN(n);
        ASSERT_NE(s, nullptr);
        for (int j = 0; j < n; ++j)
        {
            ASSERT_EQ(std::string(s[j]).size(), size_t(n));
            EXPECT_EQ(s[0][j], '+');
            for (int k = j; k < n; ++k)
            {
                int dot = 0;
                for (int c = 0; c < n; ++c)
                    dot += (s[j][c] == '+' ? 1 : -1) * (s[k][c] == '+' ? 1 : -1);
                EXPECT_EQ(dot, j == k ? n : 0) << "N " << n << " rows " << j << ", " << k;
            }
        }
    }
}

TEST(VfdnReverbLines, QualityPicksTheLineCountAndRoomScaleAndRateScaleTheDelays)
{
    struct Case
    {
        float quality;
        int lines;
        float roomScale;
        double rate;
    };
    const Case cases[] = {{1, 8, 1.0f, 44100}, {2, 12, 1.0f, 48000}, {3, 16, 2.0f, 44100}, {4, 24, 0.5f, 96000}};
    for (const Case& c : cases)
    {
        auto p = makeReverb(2, c.rate, {{P::paramQuality, c.quality}, {P::paramLateRoomScale, c.roomScale}});
        ASSERT_EQ(p->lineCount(), c.lines);
        const int* table = tessera::dspprocessors::vfdn::delayTimesForN(c.lines);
        for (int k = 0; k < c.lines; ++k)
            EXPECT_FLOAT_EQ(p->lineDelaySamples(k), float(table[k]) * c.roomScale * float(c.rate / 44100.0))
                << "quality " << c.quality << " line " << k;
    }
}

// With no modulation at 44.1 kHz every line delays by exactly its table
// integer: the first pass through line k shows as a step at sample D_k, larger
// than any step of the second pass (which is scaled by 1/sqrt(N) in the mix).
TEST(VfdnReverbLines, WithoutModulationEachLineDelaysByItsExactInteger)
{
    auto p = makeReverb(2, 44100, lateOnly({{P::paramModAmp, 0.0f}, {P::paramVelvetIn, 0.0f}}));
    const Audio ir = impulseResponse(*p, 4096);
    const int* delays = tessera::dspprocessors::vfdn::delayTimes16;
    const int longest = delays[15];

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 1; i < delays[0]; ++i)
            ASSERT_EQ(ir[size_t(c)][size_t(i)], 0.0f) << "nothing before the shortest line, sample " << i;
        // The 16 largest steps up to the longest line sit exactly at the 16 delays.
        std::vector<std::pair<float, int>> steps;
        for (int i = 1; i <= longest; ++i)
            steps.push_back({std::abs(ir[size_t(c)][size_t(i)] - ir[size_t(c)][size_t(i - 1)]), i});
        std::sort(steps.rbegin(), steps.rend());
        std::vector<int> at;
        for (int k = 0; k < 16; ++k)
            at.push_back(steps[size_t(k)].second);
        std::sort(at.begin(), at.end());
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(at[size_t(k)], delays[k]) << "channel " << c;
    }
}

// The decay time measured in each band follows "ReverbTimeMs" times that band's percentage.
TEST(VfdnReverbDecay, MeasuredRt60FollowsTheSettingInEachBand)
{
    struct Case
    {
        float timeMs, low, mid, high;
    };
    const Case cases[] = {{1000, 100, 100, 100}, {2500, 100, 75, 50}, {800, 200, 100, 50}, {3000, 50, 100, 150}};
    const double rate = 48000;
    struct Band
    {
        const char* name;
        double freq;
        int which; // 0 low, 1 mid, 2 high
    };
    const Band bands[] = {{"low", 63.0, 0}, {"mid", 900.0, 1}, {"high", 11000.0, 2}};
    for (const Case& c : cases)
    {
        auto p = makeReverb(2, rate,
                            lateOnly({{P::paramReverbTimeMs, c.timeMs},
                                      {P::paramTimeLow, c.low},
                                      {P::paramTimeMid, c.mid},
                                      {P::paramTimeHigh, c.high},
                                      {P::paramLowMidFreq, 200.0f},
                                      {P::paramMidHighFreq, 4000.0f},
                                      {P::paramFeedbackTop, 20000.0f}}));
        const float longest = c.timeMs * std::max({c.low, c.mid, c.high}) / 100.0f;
        const Audio ir = impulseResponse(*p, int(rate * longest * 0.001 * 1.1) + 4800, true, false);
        for (const Band& b : bands)
        {
            const float percent = b.which == 0 ? c.low : b.which == 1 ? c.mid : c.high;
            const double expected = c.timeMs * percent / 100.0 * 0.001;
            const double measured = rt60FromDecayCurve(bandPass(ir[0], b.freq, rate), rate);
            EXPECT_NEAR(measured / expected, 1.0, 0.1)
                << b.name << " band, time " << c.timeMs << " ms x " << percent << " %: measured " << measured << " s";
        }
    }
}

// More lines make the tail denser, not louder.
TEST(VfdnReverbLines, LineCountChangesDensityNotLevel)
{
    const double rate = 48000;
    double level[5] = {}, density[5] = {};
    for (int q = 1; q <= 4; ++q)
    {
        auto p = makeReverb(2, rate, lateOnly({{P::paramQuality, float(q)}, {P::paramReverbTimeMs, 2000.0f}}));
        const Audio ir = impulseResponse(*p, int(rate));
        std::vector<double> left(ir[0].begin(), ir[0].end());
        level[q] = 10.0 * std::log10(energy(left, size_t(0.1 * rate), size_t(0.6 * rate)));
        // Echo density in the first 60 ms of the tail: share of samples above a tenth of the peak.
        const size_t from = size_t(0.02 * rate), to = size_t(0.08 * rate);
        double peak = 0.0;
        for (size_t i = from; i < to; ++i)
            peak = std::max(peak, std::abs(left[i]));
        int count = 0;
        for (size_t i = from; i < to; ++i)
            count += std::abs(left[i]) > 0.1 * peak;
        density[q] = double(count) / double(to - from);
    }
    for (int q = 1; q <= 4; ++q)
        EXPECT_NEAR(level[q], level[3], 1.0) << "quality " << q;
    for (int q = 2; q <= 4; ++q)
        EXPECT_GT(density[q], density[q - 1]) << "quality " << q;
}
