// The noise gate as a listener hears it: opening, hold, hysteresis, the range
// floor, attack and release speeds, and look-ahead.

#include "PlaybackEngine/DspProcessors/NoiseGateProcessor.h"
#include "ProcessorTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace processortest;
using G = tessera::dspprocessors::NoiseGateProcessor;

constexpr double rate = 48000.0;

// A constant (DC) level per segment: the gate's gain is then output / input.
struct Segment
{
    double levelDb;
    int length;
};

// Concatenates each segment as a run of length constant samples at dbToLinear(levelDb); -40 dB,
// for example, becomes 0.01.
std::vector<float> levels(const std::vector<Segment>& segments)
{
    std::vector<float> x;
    for (const Segment& s : segments)
        x.insert(x.end(), size_t(s.length), float(dbToLinear(s.levelDb)));
    return x;
}

// Runs the gate over the built signal and divides each output sample by its input. Every input is
// a positive constant, so the quotient is the gain applied at that sample: 1.0 when open, 0.01 for
// a -40 dB range.
std::vector<double> gainsOf(Owned& gate, const std::vector<Segment>& segments, int blockSize = 256)
{
    Audio audio = {levels(segments)};
    const std::vector<float> input = audio[0];
    processInBlocks(*gate.get(), audio, blockSize);
    std::vector<double> gains(input.size());
    for (size_t i = 0; i < input.size(); ++i)
        gains[i] = double(audio[0][i]) / double(input[i]);
    return gains;
}

TEST(NoiseGate, OpensAboveTheThresholdAndFallsToTheRangeAfterTheHold)
{
    Owned gate("NoiseGate", 1, rate,
               {{G::paramThreshold, -30.0f},
                {G::paramRange, -40.0f},
                {G::paramAttack, 1.0f},
                {G::paramHold, 50.0f},
                {G::paramRelease, 20.0f}});
    // Half a second at -10 dB, well above the -30 dB threshold, then a full second at -60 dB, well
    // below it.
    const int loud = 24000;
    const std::vector<double> g = gainsOf(gate, {{-10.0, loud}, {-60.0, 48000}});
    EXPECT_LT(g[0], 0.1) << "starts closed at the range gain and opens from there";
    EXPECT_EQ(g[loud - 1], 1.0) << "a steady tone above the threshold opens the gate fully";
    // Gain reduction reads as a positive number of dB, so a -40 dB range shows 40 once the gate
    // has shut.
    EXPECT_NEAR(gate.value(G::paramGainReduction), 40.0f, 1e-3f) << "the last block reached the floor";

    // 50 ms of hold is 2400 samples. The gain must still be exactly 1 two samples before the hold
    // ends, and below 1 ten samples after it, where the 20 ms release is under way.
    const int hold = int(0.05 * rate);
    EXPECT_EQ(g[size_t(loud + hold - 2)], 1.0) << "held open";
    EXPECT_LT(g[size_t(loud + hold + 10)], 1.0) << "released after the hold";
    EXPECT_NEAR(g.back(), 0.01, 1e-9) << "settles on the range gain";
}

TEST(NoiseGate, HysteresisKeepsTheGateInItsStateBetweenTheThresholds)
{
    // Threshold -30 dB, closing at -36 dB. After a first segment that opens or
    // closes the gate, a second level decides what happens.
    const struct
    {
        const char* what;
        float hysteresis;
        double firstDb, secondDb;
        bool openAtTheEnd;
    } cases[] = {
        {"open, then between: stays open", -6.0f, -10.0, -33.0, true},
        {"open, then below the closing level: closes", -6.0f, -10.0, -37.0, false},
        {"closed, then between: stays closed", -6.0f, -60.0, -33.0, false},
        {"closed, then above the threshold: opens", -6.0f, -60.0, -29.0, true},
        {"no hysteresis: just below the threshold closes", 0.0f, -10.0, -30.5, false},
        {"wide hysteresis holds a fading tone", -20.0f, -10.0, -49.0, true},
    };
    for (const auto& c : cases)
    {
        Owned gate("NoiseGate", 1, rate,
                   {{G::paramThreshold, -30.0f},
                    {G::paramHysteresis, c.hysteresis},
                    {G::paramRange, -40.0f},
                    {G::paramHold, 10.0f},
                    {G::paramAttack, 1.0f},
                    {G::paramRelease, 10.0f}});
        // Threshold -30 with hysteresis -6 puts the closing level at -36 dB, so -33 dB lies
        // between and keeps the state set by the first 9600 samples (200 ms). With -20 the closing
        // level is -50 dB, so -49 dB still holds the gate open. The 500 ms second segment far
        // outlasts the 10 ms hold and release, so the final gain has settled at 1 or 0.01.
        const std::vector<double> g = gainsOf(gate, {{c.firstDb, 9600}, {c.secondDb, 24000}});
        EXPECT_NEAR(g.back(), c.openAtTheEnd ? 1.0 : 0.01, 1e-9) << c.what;
    }
}

TEST(NoiseGate, AttackAndReleaseCoverNinetyPercentInTheirTimes)
{
    const struct
    {
        float attackMs, releaseMs;
        bool opening;
    } cases[] = {{1.0f, 10.0f, true}, {10.0f, 10.0f, true},  {50.0f, 10.0f, true},
                 {1.0f, 5.0f, false}, {1.0f, 100.0f, false}, {1.0f, 1000.0f, false}};
    for (const auto& c : cases)
    {
        Owned gate("NoiseGate", 1, rate,
                   {{G::paramThreshold, -30.0f},
                    {G::paramRange, -40.0f},
                    {G::paramHold, 0.0f},
                    {G::paramAttack, c.attackMs},
                    {G::paramRelease, c.releaseMs}});
        // Two seconds per segment let the gate settle fully on the first level before the jump.
        const int settle = 96000;
        const std::vector<double> g = c.opening ? gainsOf(gate, {{-60.0, settle}, {-10.0, settle}})
                                                : gainsOf(gate, {{-10.0, settle}, {-60.0, settle}});
        const double from = c.opening ? 0.01 : 1.0;
        const double to = c.opening ? 1.0 : 0.01;
        // Counts samples from the jump until the gain has covered 90% of the way between 0.01 and
        // 1; with zero hold the release starts at once. The expected count is the time in samples
        // (1 ms is 48, 1000 ms is 48000). The tolerance is one sample plus 0.1%, which is 49
        // samples for the longest release.
        int reached = -1;
        for (size_t i = size_t(settle); i < g.size(); ++i)
            if (std::fabs(g[i] - from) >= 0.9 * std::fabs(to - from))
            {
                reached = int(i) - settle + 1;
                break;
            }
        const double ms = c.opening ? c.attackMs : c.releaseMs;
        EXPECT_NEAR(reached, ms * 0.001 * rate, 1.0 + 0.001 * ms * 0.001 * rate)
            << (c.opening ? "attack " : "release ") << ms << " ms";
    }
}

TEST(NoiseGate, ZeroRangeIsTransparent)
{
    // A zero range makes the floor gain 10^0 = 1, so the output must equal the input bit for bit.
    // An odd 333-sample block and two different signals check that nothing else alters the
    // samples.
    Owned gate("NoiseGate", 2, rate, {{G::paramRange, 0.0f}, {G::paramThreshold, -20.0f}});
    Audio audio = {noise(48000, 0.05f, 3), sine(48000, 440.0, rate, 0.5f)};
    const Audio input = audio;
    processInBlocks(*gate.get(), audio, 333);
    EXPECT_EQ(audio, input);
    EXPECT_EQ(gate.value(G::paramGainReduction), 0.0f);
}

TEST(NoiseGate, StereoOpensOnTheLouderChannel)
{
    Owned gate("NoiseGate", 2, rate, {{G::paramThreshold, -30.0f}, {G::paramRange, -40.0f}, {G::paramAttack, 0.0f}});
    // Left is a constant 0.001 (-60 dB), below the -30 dB threshold; right is a 0.5 sine, above
    // it. Attack 0 lets the gate open at once.
    Audio audio = {std::vector<float>(9600, 0.001f), sine(9600, 1000.0, rate, 0.5f)};
    processInBlocks(*gate.get(), audio, 512);
    EXPECT_FLOAT_EQ(audio[0].back(), 0.001f) << "the quiet left channel passes because the right one opened the gate";
}

TEST(NoiseGate, LookAheadDelaysTheAudioButNotTheDetector)
{
    const struct
    {
        float lookAheadMs;
        int latency;
    } cases[] = {{0.0f, 0}, {5.0f, 240}, {20.0f, 960}};
    for (const auto& c : cases)
    {
        Owned gate("NoiseGate", 1, rate,
                   {{G::paramThreshold, -30.0f},
                    {G::paramRange, -60.0f},
                    {G::paramAttack, 1.0f},
                    {G::paramLookahead, c.lookAheadMs}});
        // Latency is the look-ahead in samples at 48 kHz: 5 ms is 240 and 20 ms is 960.
        EXPECT_EQ(gate.latency(), c.latency);

        // Quiet until a burst at `onset`; the burst comes out `latency` samples later.
        const int onset = 24000;
        Audio audio = {levels({{-70.0, onset}, {-6.0, 24000}})};
        const std::vector<float> input = audio[0];
        processInBlocks(*gate.get(), audio, 500);
        // out is where the burst's first sample leaves the delay. Before that, the output still
        // carries delayed quiet samples, so those ratios divide by input[0], the -70 dB level. The
        // -60 dB range makes the closed gain 0.001.
        const size_t out = size_t(onset + c.latency);
        if (c.latency > 0)
        {
            EXPECT_NEAR(audio[0][size_t(onset - 1)] / input[0], 0.001, 1e-5)
                << "closed until the detector hears the burst";
            // The detector heard the onset latency samples earlier, and a 1 ms attack (48 samples)
            // finishes well within even the 240-sample look-ahead.
            EXPECT_NEAR(audio[0][out - 1] / input[0], 1.0, 1e-3) << "open for the quiet audio just before the burst";
            // The detector saw the burst `latency` samples ago, so the gate is open when it arrives.
            EXPECT_NEAR(audio[0][out] / input[size_t(onset)], 1.0, 1e-3) << c.lookAheadMs << " ms";
        }
        else
        {
            // Without look-ahead the gate starts opening only at the onset, so the 1 ms attack has
            // barely begun on the first loud sample.
            EXPECT_LT(audio[0][out] / input[size_t(onset)], 0.2) << "without look-ahead the onset is cut";
        }
    }
}

TEST(NoiseGate, ZeroHoldStillOpensWhileTheLevelIsAboveTheThreshold)
{
    Owned gate("NoiseGate", 1, rate,
               {{G::paramThreshold, -30.0f},
                {G::paramRange, -40.0f},
                {G::paramHold, 0.0f},
                {G::paramAttack, 1.0f},
                {G::paramRelease, 5.0f}});
    // 100 ms above and then 100 ms below the threshold. With zero hold the gain stays 1 up to the
    // last loud sample, and the 5 ms release reaches 0.01 long before the end.
    const std::vector<double> g = gainsOf(gate, {{-10.0, 4800}, {-60.0, 4800}});
    EXPECT_EQ(g[4799], 1.0);
    EXPECT_NEAR(g.back(), 0.01, 1e-9);
}

} // namespace
