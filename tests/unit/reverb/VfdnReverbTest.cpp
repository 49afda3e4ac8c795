/*
 * Checks the reverb processor from its parameter table down to its output, each test on a fresh
 * processor built by makeReverb and fed an impulse or seeded noise through processInBlocks. Some
 * tests read the processed audio; others read the processor's line state through lineCount,
 * lineDelaySamples and lineReadDelaySamples. lateOnly turns the dry and early paths down to the
 * bottom of their range and opens both cut filters, so band and decay measurements see the late
 * tail alone. Settings are applied in list order, so an entry given later in a list is set after
 * any earlier one with the same index.
 */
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
    // -60 is the lowest value the table allows for each level, and 10 and 25000 are the ends of
    // the cut ranges. The extras are appended, so makeReverb sets them after these and they win
    // for a repeated index.
    Settings s = {{P::paramDryLevel, -60.0f}, {P::paramERDirect, -60.0f}, {P::paramERtoLate, -60.0f},
                  {P::paramLateLevel, 0.0f},  {P::paramLowCut, 10.0f},    {P::paramHighCut, 25000.0f}};
    s.insert(s.end(), extra.begin(), extra.end());
    return s;
}

} // namespace

// Row i is matched to parameter index i, so the rows must stay in index order. The count is
// asserted first, so rows[i] never runs past the table.
TEST(VfdnReverbParameters, TableNamesRangesDefaultsAndFlags)
{
    struct Row
    {
        const char* name;
        float minValue, maxValue, defaultValue;
        int flags;
    };
    // Every value is compared with EXPECT_EQ on floats, so defaults such as 0.07f and 1.4142135f
    // must match the processor exactly, not just closely.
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
        // The default is read from a freshly built processor's current value, not from the info
        // struct.
        EXPECT_EQ(p.getPropertyValue(0, i), rows[i].defaultValue);
        EXPECT_EQ(info.flags, rows[i].flags);
    }
    // Filled with -1 and true first, so the checks prove getProcessingInfo writes both fields.
    tessera::dspprocessors::ProcessingInfoStruct info{-1, true};
    p.getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_FALSE(info.tempoSynced);
}

// A wrong sign in a table would make the network gain or lose energy on every pass.
TEST(VfdnReverbTables, MixingMatricesAreOrthogonalWithAFirstRowOfOnes)
{
    // For each supported line count, the sign table is read as ±1 rows. Every pair of rows must
    // have a dot product of 0, and each row with itself gives n, e.g. 8 for n = 8.
    for (int n : tessera::dspprocessors::vfdn::lineCounts)
    {
        const char* const* s = tessera::dspprocessors::vfdn::mixingSignsForN(n);
        ASSERT_NE(s, nullptr);
        for (int j = 0; j < n; ++j)
        {
            // Comes before the loops read n characters from each row, so a short string fails here
            // instead of being read past its end.
            ASSERT_EQ(std::string(s[j]).size(), size_t(n));
            EXPECT_EQ(s[0][j], '+');
            // Starting k at j covers each pair of rows once, the diagonal included.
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
    // Expected delay is table value × roomScale × rate/44100. For quality 4 at 96 kHz with scale
    // 0.5 that factor is 0.5 × 2.177 ≈ 1.088.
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
    // The 16-line table fits because the default Quality of 3 gives 16 lines, as the test above
    // shows. Room scale 1 at 44.1 kHz leaves the delays unscaled.
    const int* delays = tessera::dspprocessors::vfdn::delayTimes16;
    const int longest = delays[15];

    for (int c = 0; c < 2; ++c)
    {
        // Starts at sample 1 because sample 0 still holds the dry impulse at -60 dB, a gain of
        // 0.001.
        for (int i = 1; i < delays[0]; ++i)
            ASSERT_EQ(ir[size_t(c)][size_t(i)], 0.0f) << "nothing before the shortest line, sample " << i;
        // The 16 largest steps up to the longest line sit exactly at the 16 delays.
        std::vector<std::pair<float, int>> steps;
        // A step is the jump between neighbouring samples. The 16 largest are kept, sorted by
        // position and compared with delays[k] in order, so this holds only while the table lists
        // its delays in ascending order.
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

// Modulation moves each line's read point by at most the depth around its
// nominal delay: spread over the lines' phases ("ModType" 0) or all together (1).
TEST(VfdnReverbLines, ModulationSpreadsOrMovesAllLinesTogether)
{
    const double rate = 48000;
    const float ampMs = 0.5f;
    // 48000 × 0.5 ms = 24 samples of deviation either way.
    const float depth = float(rate) * ampMs * 0.001f;
    for (float modType : {0.0f, 1.0f})
    {
        auto p = makeReverb(2, rate, {{P::paramModAmp, ampMs}, {P::paramModFreq, 3.0f}, {P::paramModType, modType}});
        double largest = 0.0;
        // 40 blocks of 512 samples make 20480 samples, about 0.43 s, more than one full cycle at 3
        // Hz (0.33 s).
        for (int block = 0; block < 40; ++block)
        {
            // The output is thrown away; the call only advances the modulation state.
            impulseResponse(*p, 512);
            std::vector<float> offsets;
            for (int k = 0; k < p->lineCount(); ++k)
                offsets.push_back(p->lineReadDelaySamples(k) - p->lineDelaySamples(k));
            double sum = 0.0;
            for (float o : offsets)
            {
                ASSERT_LE(std::abs(o), depth + 1e-3f);
                largest = std::max(largest, double(std::abs(o)));
                sum += o;
            }
            if (modType == 1.0f)
                for (float o : offsets)
                    ASSERT_NEAR(o, offsets[0], 1e-3f);
            else
                EXPECT_NEAR(sum, 0.0, 1e-3 * p->lineCount()); // phases spread evenly round the circle
        }
        // With depth 24, some offset must pass 12 samples, or the bounds above could hold with the
        // modulation standing still.
        EXPECT_GT(largest, 0.5 * depth) << "the lines do move";
    }

    // With zero amplitude the read delay must equal the nominal delay exactly.
    auto still = makeReverb(2, rate, {{P::paramModAmp, 0.0f}});
    impulseResponse(*still, 2048);
    for (int k = 0; k < still->lineCount(); ++k)
        EXPECT_EQ(still->lineReadDelaySamples(k), still->lineDelaySamples(k));
}

// The decay time measured in each band follows "ReverbTimeMs" times that band's percentage.
TEST(VfdnReverbDecay, MeasuredRt60FollowsTheSettingInEachBand)
{
    struct Case
    {
        float timeMs, low, mid, high;
    };
    // Expected RT60 is timeMs × percent / 100. For the second case's mid band that is 2500 × 75 %
    // = 1.875 s.
    const Case cases[] = {{1000, 100, 100, 100}, {2500, 100, 75, 50}, {800, 200, 100, 50}, {3000, 50, 100, 150}};
    const double rate = 48000;
    struct Band
    {
        const char* name;
        double freq;
        int which; // 0 low, 1 mid, 2 high
    };
    // The centres lie below 200 Hz, between 200 and 4000 Hz, and above 4000 Hz, the crossover
    // frequencies set below.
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
        // The length covers 110 % of the longest band decay plus 0.1 s. For the last case that is
        // 4.5 s → 237600 + 4800 samples. Only the left input gets the impulse, and only the left
        // output is measured.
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
    // Quality 1 to 4 gives 8, 12, 16 and 24 lines. The arrays are indexed by q, so index 0 stays
    // unused.
    for (int q = 1; q <= 4; ++q)
    {
        auto p = makeReverb(2, rate, lateOnly({{P::paramQuality, float(q)}, {P::paramReverbTimeMs, 2000.0f}}));
        const Audio ir = impulseResponse(*p, int(rate));
        std::vector<double> left(ir[0].begin(), ir[0].end());
        // Energy from 0.1 s to 0.6 s, samples 4800 to 28800 at 48 kHz.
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
    // Every quality must stay within 1 dB of quality 3, the 16-line default.
    for (int q = 1; q <= 4; ++q)
        EXPECT_NEAR(level[q], level[3], 1.0) << "quality " << q;
    for (int q = 2; q <= 4; ++q)
        EXPECT_GT(density[q], density[q - 1]) << "quality " << q;
}

// ------------------------------------------------------------------ output stage

TEST(VfdnReverbOutput, DryAndEarlyLevelsAndEarlyTapsAsSet)
{
    const double rate = 48000;
    struct Case
    {
        float dryDb, earlyDb;
    };
    const Case cases[] = {{0, 0}, {-6, -20}, {-60, 6}, {20, -60}};
    // Tap positions are sample indices at 48 kHz, with default pre-delay and room. Each gain is
    // 0.4 times the one before. Sample 964 is checked again in the format test.
    const int earlyLeft[] = {964, 1833, 3038, 4612}, earlyRight[] = {1646, 2630, 3720, 5280};
    const float tapGains[] = {1.0f, 0.4f, 0.16f, 0.064f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE("dry " + std::to_string(c.dryDb) + " early " + std::to_string(c.earlyDb));
        // The late part far down and no decorrelation: the early taps stand alone.
        auto p = makeReverb(2, rate,
                            {{P::paramDryLevel, c.dryDb},
                             {P::paramERDirect, c.earlyDb},
                             {P::paramLateLevel, -60.0f},
                             {P::paramVelvetIn, 0.0f},
                             {P::paramLowCut, 10.0f},
                             {P::paramHighCut, 25000.0f}});
        const Audio ir = impulseResponse(*p, 6000);
        // dB to linear, e.g. -6 dB → 0.501 and -20 dB → 0.1.
        const float dry = std::pow(10.0f, c.dryDb / 20.0f), early = std::pow(10.0f, c.earlyDb / 20.0f);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Sample 0 holds the dry path alone, compared to within float rounding.
            EXPECT_FLOAT_EQ(ir[size_t(ch)][0], dry);
            const int* taps = ch == 0 ? earlyLeft : earlyRight;
            for (int t = 0; t < 4; ++t)
            {
                // The late part is 60 dB down; allow for it around each tap.
                EXPECT_NEAR(ir[size_t(ch)][size_t(taps[t])], early * tapGains[t], 0.01f) << "channel " << ch;
                // A near-zero sample just before each tap shows the tap lands on exactly that
                // index.
                EXPECT_NEAR(ir[size_t(ch)][size_t(taps[t] - 1)], 0.0f, 0.01f);
            }
        }
    }
}

// Wet level at a frequency: energy of the band-filtered late tail.
double bandLevelDb(const Settings& settings, double freq)
{
    // Absolute levels depend on the tail's own spectrum, so callers use only differences between
    // two calls at the same frequency. The 0.6 s response is filtered with Q 8, a narrower band
    // than the default.
    const double rate = 48000;
    Settings s = lateOnly({{P::paramReverbTimeMs, 500.0f}});
    s.insert(s.end(), settings.begin(), settings.end());
    auto p = makeReverb(2, rate, s);
    const Audio ir = impulseResponse(*p, int(rate * 0.6));
    return 10.0 * std::log10(energy(bandPass(ir[0], freq, rate, 8.0)));
}

TEST(VfdnReverbOutput, CutsAndPeakingBandShapeTheWetSignal)
{
    struct Case
    {
        const char* what;
        Settings settings;
        double freq;
        double expectedDb, toleranceDb;
    };
    // -22 dB over the 3.6 octaves from 80 Hz up to 1 kHz is about 6 dB per octave; -21 dB over the
    // 3.6 octaves from 1 to 12 kHz is about the same.
    const Case cases[] = {
        {"low cut 1 kHz, far below", {{P::paramLowCut, 1000.0f}}, 80.0, -22.0, 3.0},
        {"low cut 1 kHz, far above", {{P::paramLowCut, 1000.0f}}, 10000.0, 0.0, 1.0},
        {"high cut 1 kHz, far above", {{P::paramHighCut, 1000.0f}}, 12000.0, -21.0, 3.0},
        {"high cut 1 kHz, far below", {{P::paramHighCut, 1000.0f}}, 60.0, 0.0, 1.0},
        {"peak +12 dB at 2 kHz, centre", {{P::paramPeakGain, 12.0f}, {P::paramPeakFreq, 2000.0f}}, 2000.0, 12.0, 1.0},
        {"peak -12 dB at 2 kHz, centre", {{P::paramPeakGain, -12.0f}, {P::paramPeakFreq, 2000.0f}}, 2000.0, -12.0, 1.0},
        {"peak +12 dB at 2 kHz, far away", {{P::paramPeakGain, 12.0f}, {P::paramPeakFreq, 2000.0f}}, 100.0, 0.0, 1.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(bandLevelDb(c.settings, c.freq) - bandLevelDb({}, c.freq), c.expectedDb, c.toleranceDb) << c.what;
}

// After a change of rate every output filter sits at its frequency again.
TEST(VfdnReverbOutput, FiltersFollowARateChange)
{
    // Analysed at 48000 because both processors run at 48 kHz here; 28800 samples is 0.6 s.
    const auto levelAt = [](VfdnReverbProcessor& r, double freq)
    {
        const Audio ir = impulseResponse(r, 28800);
        return 10.0 * std::log10(energy(bandPass(ir[0], freq, 48000, 8.0)));
    };
    const Settings peak = {{P::paramPeakGain, 12.0f}, {P::paramPeakFreq, 2000.0f}, {P::paramReverbTimeMs, 500.0f}};
    auto moved = makeReverb(2, 96000, lateOnly(peak));
    // The peak parameters must survive setFormat. Coefficients left from 96 kHz would centre the
    // peak near 1 kHz once running at 48 kHz.
    moved->setFormat(2, 2, 48000, 512);
    moved->reset();
    auto flat = makeReverb(2, 48000, lateOnly({{P::paramReverbTimeMs, 500.0f}}));
    EXPECT_NEAR(levelAt(*moved, 2000.0) - levelAt(*flat, 2000.0), 12.0, 1.0);
}

TEST(VfdnReverbOutput, StereoWidthMixesTheWetChannels)
{
    const double rate = 48000;
    // Seeded noise, so every call to wetOf processes the same left and right input.
    const auto input = noise(9600, 0.5f, 11);
    const auto wetOf = [&](float stereo)
    {
        auto p = makeReverb(2, rate, {{P::paramStereo, stereo}, {P::paramDryLevel, -60.0f}});
        Audio audio{input, noise(9600, 0.5f, 12)};
        const Audio dry = audio;
        processInBlocks(*p, audio, 512);
        // -60 dB dry is 10^-3. Subtracting it from each output leaves only the wet part, early
        // reflections included.
        const float dryGain = std::pow(10.0f, -3.0f);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < audio[0].size(); ++i)
                audio[size_t(c)][i] -= dryGain * dry[size_t(c)][i];
        return audio;
    };
    const Audio normal = wetOf(100), mono = wetOf(0), wide = wetOf(150);
    double difference = 0.0;
    for (size_t i = 0; i < normal[0].size(); ++i)
    {
        // At 0 % width the two wet channels must agree to 1e-5.
        EXPECT_NEAR(mono[0][i], mono[1][i], 1e-5f) << i;
        difference += std::abs(normal[0][i] - normal[1][i]);
        // At 150 % each output is √1.25 ≈ 1.118 of its own 100 % channel minus 0.5 of the other.
        const float g1 = std::sqrt(1.25f), g2 = -0.5f;
        EXPECT_NEAR(wide[0][i], g1 * normal[0][i] + g2 * normal[1][i], 1e-4f) << i;
        EXPECT_NEAR(wide[1][i], g1 * normal[1][i] + g2 * normal[0][i], 1e-4f) << i;
    }
    EXPECT_GT(difference, 1.0); // at 100 % the channels differ
}

// A mono stream hears the dry signal plus the right wet channel: exactly what
// the right output of a stereo stream with the same input on both sides gets.
TEST(VfdnReverbOutput, MonoOutputIsTheRightSideOfTheStereoResult)
{
    const auto input = noise(6000, 0.5f, 5);
    auto mono = makeReverb(1, 44100, {});
    auto stereo = makeReverb(2, 44100, {});
    // For the mono stream processInBlocks passes the one channel twice. The stereo stream gets
    // identical left and right inputs.
    Audio m{input}, s{input, input};
    processInBlocks(*mono, m, 256);
    processInBlocks(*stereo, s, 256);
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_FLOAT_EQ(m[0][i], s[1][i]) << i;
}

TEST(VfdnReverbOutput, PreDelayShiftsTheWetSignalButNotTheDry)
{
    const double rate = 48000;
    // Without modulation the network is time-invariant, so the shifted response matches.
    auto plain = makeReverb(2, rate, {{P::paramModAmp, 0.0f}});
    // 100 ms at 48 kHz is 4800 samples, the shift below.
    auto delayed = makeReverb(2, rate, {{P::paramModAmp, 0.0f}, {P::paramPreDelay, 100.0f}});
    const Audio a = impulseResponse(*plain, 20000), b = impulseResponse(*delayed, 20000);
    const size_t shift = 4800;
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ(b[size_t(c)][0], a[size_t(c)][0]); // the dry impulse stays in place
        for (size_t i = 1; i < shift; ++i)
            ASSERT_EQ(b[size_t(c)][i], 0.0f) << i;
        // Starts past index 4800: there b holds only the shifted wet signal, while a[0] also holds
        // the dry impulse.
        for (size_t i = shift + 1; i < 20000; ++i)
            ASSERT_NEAR(b[size_t(c)][i], a[size_t(c)][i - shift], 1e-4f) << i;
    }
}

// ------------------------------------------------------------------ robustness

TEST(VfdnReverbProcess, BlockSizeDoesNotChangeTheResult)
{
    // Every block size must give bit-identical output to the 512-sample run. The sizes include 1,
    // odd sizes, 511, and 2000, which is larger than the prepared 512.
    const auto input = noise(9000, 0.5f, 9);
    Audio reference{input, input};
    auto p = makeReverb(2, 48000, {}, 512);
    processInBlocks(*p, reference, 512);
    // Blocks longer than the prepared size are taken in pieces.
    for (int block : {1, 3, 64, 511, 2000})
    {
        auto q = makeReverb(2, 48000, {}, 512);
        Audio audio{input, input};
        processInBlocks(*q, audio, block);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ(audio[size_t(c)][i], reference[size_t(c)][i]) << "block " << block << " sample " << i;
    }
}

// The longest time, full feedback in every band and the largest room must not run away.
TEST(VfdnReverbProcess, LongestTimeAndFullFeedbackStayBounded)
{
    const double rate = 48000;
    // Every value here is the top of its range in the parameter table.
    auto p = makeReverb(2, rate,
                        {{P::paramQuality, 4.0f},
                         {P::paramReverbTimeMs, 10000.0f},
                         {P::paramTimeLow, 200.0f},
                         {P::paramTimeMid, 200.0f},
                         {P::paramTimeHigh, 200.0f},
                         {P::paramFeedbackTop, 20000.0f},
                         {P::paramLateRoomScale, 4.0f},
                         {P::paramModAmp, 1.0f},
                         {P::paramModFreq, 10.0f},
                         {P::paramLateLevel, 0.0f},
                         {P::paramERtoLate, 0.0f}});
    // Thirty one-second chunks of 48000 samples. The first five are full-scale noise seeded per
    // second.
    const size_t seconds = 30;
    float peak = 0.0f;
    for (size_t s = 0; s < seconds; ++s)
    {
        // Five seconds of full-scale noise, then silence.
        Audio audio = s < 5 ? Audio{noise(48000, 1.0f, uint32_t(s)), noise(48000, 1.0f, uint32_t(100 + s))}
                            : Audio(2, std::vector<float>(48000, 0.0f));
        processInBlocks(*p, audio, 512);
        float blockPeak = 0.0f;
        for (const auto& ch : audio)
            for (float v : ch)
            {
                ASSERT_TRUE(std::isfinite(v)) << "second " << s;
                blockPeak = std::max(blockPeak, std::abs(v));
            }
        peak = std::max(peak, blockPeak);
        // Only the final second is checked: its peak must fall below half the loudest peak seen.
        if (s == seconds - 1)
        {
            EXPECT_LT(blockPeak, peak * 0.5f) << "the tail decays once the input stops";
        }
    }
    // Absolute ceiling on any output sample over all 30 s.
    EXPECT_LT(peak, 400.0f);
}

TEST(VfdnReverbFormat, UnsupportedFormatsAreRefusedAndChangeNothing)
{
    struct Case
    {
        int in, out;
        double rate;
    };
    // Unequal channel counts, three channels, zero channels and a zero rate must each make
    // setFormat return false.
    const Case cases[] = {{1, 2, 44100}, {2, 1, 44100}, {3, 3, 44100}, {0, 0, 44100}, {2, 2, 0.0}};
    for (const Case& c : cases)
    {
        auto p = makeReverb(2, 48000, {});
        EXPECT_FALSE(p->setFormat(c.in, c.out, c.rate, 512)) << c.in << " " << c.out << " " << c.rate;
        // Still a working 48 kHz stereo reverb.
        const Audio ir = impulseResponse(*p, 2000);
        // 964 is the first left early tap at 48 kHz with defaults, so a nonzero value there shows
        // the processor still runs as before.
        EXPECT_NE(ir[0][964], 0.0f);
    }
}

TEST(VfdnReverbProcess, NeitherProcessingNorParameterChangesAllocate)
{
    for (double rate : {22050.0, 48000.0, 192000.0})
    {
        auto p = makeReverb(2, rate, {}, 1024);
        std::vector<float> left = noise(1024, 0.5f, 1), right = noise(1024, 0.5f, 2);
        float* channels[2] = {left.data(), right.data()};
        // The largest room and modulation, every line count, the longest pre-delay.
        const Settings changes{{P::paramLateRoomScale, 4.0f}, {P::paramModAmp, 1.0f},         {P::paramQuality, 4.0f},
                               {P::paramQuality, 1.0f},       {P::paramPreDelay, 500.0f},     {P::paramLowCut, 300.0f},
                               {P::paramPeakGain, 6.0f},      {P::paramReverbTimeMs, 9000.0f}};
        // Created only after the processor and buffers exist, so their setup allocations are not
        // part of the count read at the end.
        testsupport::AllocationCounter counter;
        p->process(channels, 1024);
        for (auto [index, value] : changes)
        {
            p->setPropertyValue(0, index, value);
            p->process(channels, 1024);
        }
        EXPECT_EQ(counter.count(), 0u) << "rate " << rate;
    }
}
