#include "PlaybackEngine/DspProcessors/MasteringProcessor.h"

#include "AllocationCounter.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using tessera::dspprocessors::MasteringProcessor;
using M = MasteringProcessor;

namespace
{
using Audio = std::vector<std::vector<float>>;
using Settings = std::vector<std::pair<int, float>>;
using testsignals::pi;
constexpr double rate = 48000.0;

std::unique_ptr<M> makeMastering(const Settings& settings = {}, double sampleRate = rate, int maxBlock = 512)
{
    auto p = std::make_unique<M>();
    p->setFormat(2, 2, sampleRate, maxBlock);
    for (const auto& [index, value] : settings)
        p->setPropertyValue(0, index, value);
    p->reset();
    return p;
}

void processInBlocks(M& p, Audio& audio, int blockSize = 512)
{
    for (size_t start = 0; start < audio[0].size(); start += size_t(blockSize))
    {
        const int n = int(std::min(size_t(blockSize), audio[0].size() - start));
        float* channels[2] = {audio[0].data() + start, audio[1].data() + start};
        p.process(channels, n);
    }
}

std::vector<float> sine(size_t length, double freq, float amplitude)
{
    return testsignals::sine(int(length), freq, rate, amplitude);
}

std::vector<float> noise(size_t length, float amplitude, uint32_t seed)
{
    return testsignals::noise(int(length), amplitude, seed);
}

double peak(const std::vector<float>& x, size_t from = 0)
{
    double p = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max(p, double(std::abs(x[i])));
    return p;
}

double amplitudeAt(const std::vector<float>& x, double freq, size_t from, size_t to)
{
    return testsignals::toneAmplitude(x, int(from), int(to - from), freq, rate);
}

// Magnitude response (dB) of an impulse response at a frequency, relative to the impulse's height.
double responseDb(const std::vector<float>& ir, double freq, double scale)
{
    return testsignals::responseDb(ir, freq, rate) - testsignals::toDb(scale);
}

Audio impulse(size_t length, float amplitude)
{
    Audio a(2, std::vector<float>(length, 0.0f));
    a[0][0] = a[1][0] = amplitude;
    return a;
}
} // namespace

// ------------------------------------------------------------------ parameters

TEST(MasteringParameters, SeventyNineParametersInTheirOrder)
{
    struct Row
    {
        std::string name;
        float minValue, maxValue, defaultValue;
        int flags;
    };
    std::vector<Row> rows = {
        {"AGC On", 0, 1, 0, 0x20},
        {"AGC Target (dB)", -35, -8, -18, 0},
        {"AGC Lift Speed (s)", 1, 60, 30, 0},
        {"AGC Fall Speed (s)", 1, 60, 20, 0},
        {"AGC Detected (dB)", -35, 0, -35, 0x80},
        {"AGC Gain (dB)", 0, 35, 0, 0x80},
        {"Input gain (dB)", -15, 15, 0, 0},
        {"Crossover A (Hz)", 20, 20000, 120, 2},
        {"Crossover B (Hz)", 20, 20000, 1500, 2},
        {"Crossover C (Hz)", 20, 20000, 5000, 2},
        {"Crossover D (Hz)", 20, 20000, 10000, 2},
    };
    const Row band[] = {{"SOLO", 0, 1, 0, 0x20},
                        {"Stereo Width (%)", -100, 100, 0, 0},
                        {"Comp GR (dB)", 0, 10, 0, 0x80},
                        {"Comp Ratio", 1, 16, 1, 0x08},
                        {"Comp Thres (dB)", -40, 0, 0, 0},
                        {"Comp Attack (ms)", 1, 100, 10, 0x04},
                        {"Comp Release (ms)", 50, 5000, 300, 0x04},
                        {"Gain (dB)", -15, 15, 0, 0},
                        {"Exciter Drive (%)", 0, 100, 0, 0},
                        {"Exciter Mix (%)", 0, 100, 0, 0}};
    for (int b = 0; b < 5; ++b)
        for (const Row& r : band)
            rows.push_back({std::to_string(b) + " | " + r.name, r.minValue, r.maxValue, r.defaultValue, r.flags});
    rows.push_back({"Limiter Low/High split", 1, 5, 3, 0x01});
    rows.push_back({"Limiters Look Ahead (ms)", 0, 5, 0, 0x04});
    const Row group[] = {
        {"SOLO", 0, 1, 0, 0x20},         {"Gain (dB)", -15, 15, 0, 0},        {"GR (dB)", 0, 10, 0, 0x80},
        {"Attack (ms)", 0, 10, 0, 0x04}, {"Release (ms)", 1, 1000, 30, 0x08}, {"Thres (dB)", -6, 0, -0.5f, 0}};
    for (const char* g : {"Low", "High"})
        for (const Row& r : group)
            rows.push_back({std::string(g) + " | " + r.name, r.minValue, r.maxValue, r.defaultValue, r.flags});
    rows.push_back({"Clipper Active", 0, 1, 1, 0x20});
    rows.push_back({"Clipper Hot", 0, 1, 0, 0x80});
    rows.push_back({"Clipper Threshold (dB)", -3, 0, -0.1f, 0});
    rows.push_back({"Clipper Soft (%)", 0, 100, 0, 0});

    M p;
    ASSERT_EQ(rows.size(), 79u);
    ASSERT_EQ(p.getNumParameters(), 79);
    for (int i = 0; i < 79; ++i)
    {
        tessera::dspprocessors::ParameterInfo info{};
        p.getParameterInfo(i, &info);
        const Row& r = rows[size_t(i)];
        EXPECT_STREQ(info.name, r.name.c_str()) << i;
        EXPECT_EQ(info.minValue, r.minValue) << r.name;
        EXPECT_EQ(info.maxValue, r.maxValue) << r.name;
        EXPECT_EQ(info.flags, r.flags) << r.name;
        EXPECT_EQ(p.getPropertyValue(0, i), r.defaultValue) << r.name;
    }
    EXPECT_EQ(M::bandParam(2, M::bandRatio), 34);
}

TEST(MasteringFormat, OnlyStereoIsAccepted)
{
    for (auto [in, out] : {std::pair{1, 1}, {1, 2}, {2, 1}, {0, 0}, {3, 3}})
    {
        M p;
        EXPECT_FALSE(p.setFormat(in, out, rate, 512)) << in << " " << out;
        // Never set up: a block passes untouched and nothing crashes, also with one channel.
        std::vector<float> x = sine(256, 1000, 0.5f);
        const auto before = x;
        float* channels[2] = {x.data(), nullptr};
        p.process(channels, 256);
        EXPECT_EQ(x, before);
    }
    M p;
    EXPECT_TRUE(p.setFormat(2, 2, rate, 512));
    EXPECT_FALSE(p.setFormat(1, 1, rate, 512));
    std::vector<float> x = sine(256, 1000, 0.5f);
    float* mono[2] = {x.data(), nullptr};
    p.process(mono, 256); // a chain that ignored the refusal hands over one channel: no crash
}

// ------------------------------------------------------------------ transparency and bands

// With every stage neutral the chain only adds the split's all-pass phase:
// flat magnitude, and nothing before the impulse.
TEST(MasteringSignal, NeutralChainHasFlatMagnitude)
{
    auto p = makeMastering();
    Audio ir = impulse(8192, 0.01f);
    processInBlocks(*p, ir);
    for (double f : {30.0, 120.0, 500.0, 1500.0, 3000.0, 5000.0, 8000.0, 10000.0, 15000.0, 20000.0})
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR(responseDb(ir[size_t(c)], f, 0.01), 0.0, 0.05) << f << " Hz";
    tessera::dspprocessors::ProcessingInfoStruct info{-1, true};
    p->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
}

// The limiters' look-ahead is the only delay, and it is what the processor reports.
TEST(MasteringSignal, LookAheadDelaysByTheReportedLatency)
{
    const struct
    {
        float ms;
        double sampleRate;
        int latency;
    } cases[] = {{5.0f, 48000.0, 240}, {1.0f, 44100.0, 44}, {2.5f, 96000.0, 240}};
    for (const auto& c : cases)
    {
        auto plain = makeMastering({}, c.sampleRate);
        auto delayed = makeMastering({{M::paramLimitersLookAhead, c.ms}}, c.sampleRate);
        tessera::dspprocessors::ProcessingInfoStruct info{};
        delayed->getProcessingInfo(&info);
        EXPECT_EQ(info.latencySamples, c.latency);

        Audio a{noise(6000, 0.05f, 1), noise(6000, 0.05f, 2)}, b = a;
        processInBlocks(*plain, a);
        processInBlocks(*delayed, b);
        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < c.latency; ++i)
                ASSERT_EQ(b[size_t(ch)][size_t(i)], 0.0f) << i;
            for (size_t i = size_t(c.latency); i < 6000; ++i)
                ASSERT_NEAR(b[size_t(ch)][i], a[size_t(ch)][i - size_t(c.latency)], 1e-6f) << i;
        }
    }
}

TEST(MasteringSignal, SoloPassesOneBandAndTheSolosSumToTheWhole)
{
    const int length = 8192;
    Audio whole = impulse(length, 0.01f);
    processInBlocks(*makeMastering(), whole);

    struct Band
    {
        double inBand, outOfBand;
    };
    const Band bands[] = {{50, 1500}, {400, 5000}, {2700, 200}, {7000, 1000}, {15000, 3000}};
    std::vector<float> sum(length, 0.0f);
    for (int b = 0; b < 5; ++b)
    {
        Audio ir = impulse(length, 0.01f);
        processInBlocks(*makeMastering({{M::bandParam(b, M::bandSolo), 1.0f}}), ir);
        // Inside a band (the one-octave bands peak lower than the wide outer ones).
        EXPECT_GT(responseDb(ir[0], bands[b].inBand, 0.01), -3.5) << "band " << b;
        EXPECT_LT(responseDb(ir[0], bands[b].outOfBand, 0.01), -30.0) << "band " << b;
        for (int i = 0; i < length; ++i)
            sum[size_t(i)] += ir[0][size_t(i)];
    }
    for (int i = 0; i < length; ++i)
        ASSERT_NEAR(sum[size_t(i)], whole[0][size_t(i)], 1e-6f) << i;
}

TEST(MasteringSignal, SoloSwitchesSelectBandsAndGroups)
{
    struct Case
    {
        const char* what;
        Settings settings;
        bool active[5];
    };
    const Case cases[] = {
        {"nothing soloed", {}, {true, true, true, true, true}},
        {"band 2", {{M::bandParam(2, M::bandSolo), 1}}, {false, false, true, false, false}},
        {"band 2 and low group, split 3",
         {{M::bandParam(2, M::bandSolo), 1}, {M::paramLowGroup, 1}},
         {false, false, true, false, false}},
        {"band 2 and low group, split 2",
         {{M::bandParam(2, M::bandSolo), 1}, {M::paramLowGroup, 1}, {M::paramLimiterSplit, 2}},
         {false, false, false, false, false}},
        {"low group, split 2", {{M::paramLowGroup, 1}, {M::paramLimiterSplit, 2}}, {true, true, false, false, false}},
        {"high group, split 4",
         {{M::paramHighGroup, 1}, {M::paramLimiterSplit, 4}},
         {false, false, false, false, true}},
        {"bands 0 and 4",
         {{M::bandParam(0, M::bandSolo), 1}, {M::bandParam(4, M::bandSolo), 1}},
         {true, false, false, false, true}},
    };
    for (const Case& c : cases)
    {
        auto p = makeMastering(c.settings);
        for (int b = 0; b < 5; ++b)
            EXPECT_EQ(p->isBandActive(b), c.active[b]) << c.what << ", band " << b;
    }

    // And what is heard: split 2 with the low group soloed keeps a 50 Hz tone, drops 3 kHz.
    auto p = makeMastering({{M::paramLowGroup, 1}, {M::paramLimiterSplit, 2}});
    Audio audio{sine(48000, 50, 0.1f), sine(48000, 50, 0.1f)};
    for (auto& ch : audio)
        for (size_t i = 0; i < ch.size(); ++i)
            ch[i] += 0.1f * float(std::sin(2.0 * pi * 3000.0 * double(i) / rate));
    processInBlocks(*p, audio);
    EXPECT_NEAR(amplitudeAt(audio[0], 50, 24000, 48000), 0.1, 0.005);
    EXPECT_LT(amplitudeAt(audio[0], 3000, 24000, 48000), 0.01); // only band 1's skirt is left
}

TEST(MasteringSignal, CrossoversAreSortedBeforeTheSplitter)
{
    auto p = makeMastering({{M::paramCrossoverA, 8000.0f}});
    const float expected[] = {1500.0f, 5000.0f, 8000.0f, 10000.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(p->splitterCrossover(i), expected[i]);

    // Any order of the four gives the same split, without order reports on the way.
    testing::internal::CaptureStderr();
    auto q = makeMastering({{M::paramCrossoverA, 15000.0f},
                            {M::paramCrossoverB, 9000.0f},
                            {M::paramCrossoverC, 300.0f},
                            {M::paramCrossoverD, 40.0f}});
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_EQ(report, "");
    const float sorted[] = {40.0f, 300.0f, 9000.0f, 15000.0f};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(q->splitterCrossover(i), sorted[i]);
}

// ------------------------------------------------------------------ limiters, clipper, band stages

// A loud burst after silence into one group, heard alone (group solo, so the
// other group's response to the burst's onset is not mixed in). The clipper is
// off so it cannot hide an overshoot, and a long release keeps the envelope
// from sagging between peaks.
struct Burst
{
    double freq;
    float attackMs, lookAheadMs, thresholdDb;
};

struct BurstResult
{
    double peak;       // whole output
    double steadyPeak; // second half of the burst
    float meter;       // the group's GR meter after the last block
};

BurstResult limitBurst(const Burst& c, float amplitude)
{
    const bool low = c.freq < 1000;
    Settings settings = {{M::paramClipperActive, 0.0f},
                         {M::paramLimitersLookAhead, c.lookAheadMs},
                         {(low ? M::paramLowGroup : M::paramHighGroup) + M::groupSolo, 1.0f}};
    for (int group : {M::paramLowGroup, M::paramHighGroup})
    {
        settings.push_back({group + M::groupThreshold, c.thresholdDb});
        settings.push_back({group + M::groupAttack, c.attackMs});
        settings.push_back({group + M::groupRelease, 1000.0f});
    }
    auto p = makeMastering(settings);
    Audio audio(2, std::vector<float>(18000, 0.0f));
    const auto burst = sine(12000, c.freq, amplitude);
    std::copy(burst.begin(), burst.end(), audio[0].begin() + 6000);
    std::copy(burst.begin(), burst.end(), audio[1].begin() + 6000);
    processInBlocks(*p, audio);
    return {peak(audio[0]), peak(audio[0], 12000),
            p->getPropertyValue(0, (low ? M::paramLowGroup : M::paramHighGroup) + M::groupGainReduction)};
}

// With attack 0 each limiter holds its ceiling exactly, look-ahead or not, and
// its meter shows the reduction it made.
TEST(MasteringDynamics, LimitersHoldTheirCeilingOnALoudTransient)
{
    const Burst cases[] = {{400, 0, 0, -0.5f}, {400, 0, 5, -3.0f}, {12000, 0, 0, -1.0f}, {12000, 0, 5, -6.0f}};
    for (const Burst& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.freq) + " Hz, look-ahead " + std::to_string(c.lookAheadMs));
        const double ceiling = std::pow(10.0, c.thresholdDb / 20.0);
        const BurstResult limited = limitBurst(c, 4.0f); // +12 dB
        EXPECT_LE(limited.peak, ceiling * 1.003);
        // Limited, not silenced (the envelope still holds the onset's peak, hence some margin).
        EXPECT_GT(limited.steadyPeak, ceiling * 0.9);
        // The meter is the reduction heard: the group's own steady peak without
        // limiting (a burst 24 dB quieter, scaled up) against the limited one.
        const double open = 16.0 * limitBurst(c, 0.25f).steadyPeak;
        EXPECT_NEAR(limited.meter, 20.0 * std::log10(open / limited.steadyPeak), 0.2);
    }
}

// With an attack time the gain needs time to come down: the look-ahead gives it
// that time before the burst arrives, so the onset overshoot shrinks.
TEST(MasteringDynamics, LookAheadCatchesTheOnsetThatAnAttackTimeMisses)
{
    const double ceiling = std::pow(10.0, -1.0 / 20.0);
    const double without = limitBurst({400, 1, 0, -1.0f}, 4.0f).peak / ceiling;
    const double with = limitBurst({400, 1, 5, -1.0f}, 4.0f).peak / ceiling;
    EXPECT_GT(without, 2.0);
    EXPECT_LT(with - 1.0, (without - 1.0) / 4.0);
}

// What the meters report is what the stages did to the level.
TEST(MasteringDynamics, MetersReadWhatTheStagesDid)
{
    // A 2.7 kHz tone in band 2 (soloed), compressed there: band meter = measured reduction.
    const auto bandTwoAmplitude = [](float ratio, float* meter)
    {
        auto p = makeMastering({{M::bandParam(2, M::bandSolo), 1.0f},
                                {M::bandParam(2, M::bandRatio), ratio},
                                {M::bandParam(2, M::bandThreshold), -30.0f},
                                {M::bandParam(2, M::bandRelease), 5000.0f},
                                {M::paramClipperActive, 0.0f}});
        Audio audio{sine(48000, 2700, 0.5f), sine(48000, 2700, 0.5f)};
        processInBlocks(*p, audio);
        *meter = p->getPropertyValue(0, M::bandParam(2, M::bandGainReduction));
        return amplitudeAt(audio[0], 2700, 24000, 48000);
    };
    float uncompressedMeter = -1.0f, meter = -1.0f;
    const double open = bandTwoAmplitude(1.0f, &uncompressedMeter);
    const double measured = 20.0 * std::log10(open / bandTwoAmplitude(16.0f, &meter));
    EXPECT_GT(measured, 15.0);
    EXPECT_NEAR(meter, measured, 1.0);
    EXPECT_LT(uncompressedMeter, 1e-3f);

    // The clipper's indicator: set while it clips, clear when quiet, kept while the clipper is off.
    auto q = makeMastering({{M::paramLowGroup + M::groupThreshold, 0.0f}, {M::paramLowGroup + M::groupGain, 12.0f}});
    Audio loud{sine(4800, 100, 0.9f), sine(4800, 100, 0.9f)};
    processInBlocks(*q, loud);
    EXPECT_EQ(q->getPropertyValue(0, M::paramClipperHot), 1.0f);
    Audio quiet{sine(4800, 100, 0.01f), sine(4800, 100, 0.01f)};
    processInBlocks(*q, quiet);
    EXPECT_EQ(q->getPropertyValue(0, M::paramClipperHot), 0.0f);
    processInBlocks(*q, loud);
    q->setPropertyValue(0, M::paramClipperActive, 0.0f);
    processInBlocks(*q, quiet);
    EXPECT_EQ(q->getPropertyValue(0, M::paramClipperHot), 1.0f);
}

TEST(MasteringDynamics, BandWidthAndExciterActOnTheirBand)
{
    // Width -100 % on every band: the output is mono.
    Settings mono;
    for (int b = 0; b < 5; ++b)
        mono.push_back({M::bandParam(b, M::bandWidth), -100.0f});
    auto p = makeMastering(mono);
    Audio audio{noise(9600, 0.05f, 3), noise(9600, 0.05f, 4)};
    processInBlocks(*p, audio);
    for (size_t i = 512; i < 9600; ++i)
        ASSERT_NEAR(audio[0][i], audio[1][i], 1e-6f) << i;

    // The exciter of band 2 puts a third harmonic on a 2.4 kHz tone.
    for (float mix : {0.0f, 100.0f})
    {
        auto q =
            makeMastering({{M::bandParam(2, M::bandExciterDrive), 80.0f}, {M::bandParam(2, M::bandExciterMix), mix}});
        Audio tone{sine(48000, 2400, 0.3f), sine(48000, 2400, 0.3f)};
        processInBlocks(*q, tone);
        const double third = amplitudeAt(tone[0], 7200, 24000, 48000) / amplitudeAt(tone[0], 2400, 24000, 48000);
        if (mix == 0.0f)
            EXPECT_LT(third, 1e-3);
        else
            EXPECT_GT(third, 0.02);
    }
}

// ------------------------------------------------------------------ AGC

TEST(MasteringAgc, LiftsAQuietPassageTowardsTheTargetAtItsSpeed)
{
    // -40 dB in, target -18 dB: the detector is clamped at -35 dB, so the gain settles at +17 dB.
    const float liftSeconds = 1.0f;
    auto p = makeMastering({{M::paramAgcOn, 1.0f}, {M::paramAgcLiftSpeed, liftSeconds}});
    const float target = std::pow(10.0f, -0.9f), floorLevel = std::pow(10.0f, -1.75f);
    const auto expectedGainDb = [&](double seconds)
    {
        // The detector falls from the target towards the floor, 99 % of the way in liftSeconds.
        const double remaining = std::pow(0.01, seconds / liftSeconds);
        return 20.0 * std::log10(target / (floorLevel + (target - floorLevel) * remaining));
    };
    double seconds = 0.0;
    for (double checkpoint : {0.25, 0.5, 1.0, 3.0})
    {
        const size_t length = size_t((checkpoint - seconds) * rate);
        Audio audio(2, std::vector<float>(length, 0.01f));
        processInBlocks(*p, audio, 480);
        seconds = checkpoint;
        EXPECT_NEAR(p->getPropertyValue(0, M::paramAgcGain), expectedGainDb(seconds), 0.2) << seconds << " s";
        // The detected level is the target divided by that gain.
        EXPECT_NEAR(p->getPropertyValue(0, M::paramAgcDetected), -18.0 - expectedGainDb(seconds), 0.2)
            << seconds << " s";
    }
    EXPECT_NEAR(p->getPropertyValue(0, M::paramAgcGain), 17.0f, 0.1f);

    // The output is the input lifted by that gain (the limiters at -0.5 dB do not touch -23 dB).
    Audio audio(2, std::vector<float>(4800, 0.01f));
    processInBlocks(*p, audio, 480);
    EXPECT_NEAR(20.0 * std::log10(std::abs(audio[0][4000])), -40.0 + 17.0, 0.3);

    // Switching the AGC on again restarts it at 0 dB.
    p->setPropertyValue(0, M::paramAgcOn, 0.0f);
    p->setPropertyValue(0, M::paramAgcOn, 1.0f);
    Audio one(2, std::vector<float>(1, 0.01f));
    processInBlocks(*p, one);
    EXPECT_NEAR(p->getPropertyValue(0, M::paramAgcGain), 0.0f, 0.05f);
}

TEST(MasteringAgc, LoudMaterialIsNeverLoweredAndOffMeansNoGain)
{
    auto p = makeMastering({{M::paramAgcOn, 1.0f}, {M::paramAgcLiftSpeed, 1.0f}, {M::paramAgcFallSpeed, 1.0f}});
    Audio audio{sine(96000, 200, 0.5f), sine(96000, 200, 0.5f)};
    processInBlocks(*p, audio);
    // The detector follows the rectified signal and is clamped at the target: at most a small lift.
    EXPECT_GE(p->getPropertyValue(0, M::paramAgcGain), 0.0f);
    EXPECT_LT(p->getPropertyValue(0, M::paramAgcGain), 1.0f);
    EXPECT_NEAR(p->getPropertyValue(0, M::paramAgcDetected), -18.0f, 1.0f);

    auto off = makeMastering();
    Audio quiet(2, std::vector<float>(4800, 0.01f));
    processInBlocks(*off, quiet);
    EXPECT_EQ(off->getPropertyValue(0, M::paramAgcGain), 0.0f);
    EXPECT_NEAR(off->getPropertyValue(0, M::paramAgcDetected), -35.0f, 1e-4f);
}

// ------------------------------------------------------------------ robustness

TEST(MasteringProcess, BlockSizeDoesNotChangeTheResult)
{
    Audio reference{noise(9000, 0.5f, 7), noise(9000, 0.5f, 8)};
    const Audio input = reference;
    const Settings busy = {{M::bandParam(1, M::bandRatio), 8.0f},
                           {M::bandParam(1, M::bandThreshold), -20.0f},
                           {M::paramLowGroup + M::groupGain, 10.0f},
                           {M::paramClipperSoft, 30.0f}};
    auto p = makeMastering(busy, rate, 512);
    processInBlocks(*p, reference, 512);
    for (int block : {1, 7, 64, 500, 2048})
    {
        auto q = makeMastering(busy, rate, 512);
        Audio audio = input;
        processInBlocks(*q, audio, block);
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < 9000; ++i)
                ASSERT_NEAR(audio[size_t(c)][i], reference[size_t(c)][i], 1e-6f)
                    << "block " << block << " sample " << i;
    }
}

TEST(MasteringProcess, NeitherProcessingNorParameterChangesAllocate)
{
    auto p = makeMastering({}, rate, 1024);
    std::vector<float> left = noise(1024, 0.5f, 1), right = noise(1024, 0.5f, 2);
    float* channels[2] = {left.data(), right.data()};
    std::vector<std::pair<int, float>> changes;
    for (int i = 0; i < M::numParameters; ++i)
    {
        tessera::dspprocessors::ParameterInfo info{};
        p->getParameterInfo(i, &info);
        changes.push_back({i, info.maxValue});
        changes.push_back({i, info.minValue});
    }
    testsupport::AllocationCounter counter;
    for (auto [index, value] : changes)
    {
        p->setPropertyValue(0, index, value);
        p->process(channels, 1024);
    }
    EXPECT_EQ(counter.count(), 0u);
}
