// The tempo-synchronised delay: where the repeats fall for note values and
// tempi, how a tempo change moves them (through the chain, crossfaded), the
// wet glide, what the loop filters do to successive repeats, cross-feed, and
// feedback that never grows.

#include "ParameterTable.h"
#include "ProcessorTestRig.h"

#include "AllocationCounter.h"
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackEngine/DspProcessors/SyncDelayProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace processortest;
using tessera::dspprocessors::ProcessorChain;
using tessera::dspprocessors::SyncDelayProcessor;
using P = SyncDelayProcessor;

namespace
{
// The repeats alone: wet at 100 %, single repeat, loop filters wide open.
const std::vector<std::pair<int, float>> kSingleOpenRepeat = {
    {P::paramWetLevel, 100.0f},   {P::paramFeedbackL, 0.0f},  {P::paramFeedbackR, 0.0f},   {P::paramHighpassL, 10.0f},
    {P::paramLowpassL, 20000.0f}, {P::paramHighpassR, 10.0f}, {P::paramLowpassR, 20000.0f}};

std::vector<std::pair<int, float>> with(std::vector<std::pair<int, float>> settings,
                                        std::initializer_list<std::pair<int, float>> more)
{
    settings.insert(settings.end(), more);
    return settings;
}

void setTempo(Owned& processor, float bpm)
{
    processor->setPropertyValue(tessera::dspprocessors::propertyTypeTempo, -1, bpm);
}

// 4 / noteValue beats at bpm, in samples.
long expectedDelay(double noteValue, double bpm, double rate)
{
    return std::lround(4.0 / noteValue * 60.0 / bpm * rate);
}

// Index of the first sample where out and in differ, or -1.
long firstDifference(const std::vector<float>& out, const std::vector<float>& in)
{
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i] != in[i])
            return long(i);
    return -1;
}

std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d(a.size());
    for (size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

// Analog second-order Butterworth magnitudes in dB.
double butterworthLowDb(double f, double fc)
{
    return -10.0 * std::log10(1.0 + std::pow(f / fc, 4.0));
}
double butterworthHighDb(double f, double fc)
{
    return -10.0 * std::log10(1.0 + std::pow(fc / f, 4.0));
}
} // namespace

TEST(SyncDelayParameters, TableTempoSyncAndRegistration)
{
    Owned delay("SYNCDELAY", 2, 48000.0);
    ASSERT_NE(dynamic_cast<SyncDelayProcessor*>(delay.get()), nullptr);
    expectParameterTable(*delay.get(), {{"WetLevel", 0, 100, 50, 0},
                                        {"DelayL", 2, 64, 4, 2},
                                        {"DelayR", 2, 64, 4, 2},
                                        {"FeedbackL", -100, 100, 50, 0},
                                        {"FeedbackR", -100, 100, 50, 0},
                                        {"CrossfeedLtoR", -100, 100, 0, 0},
                                        {"CrossfeedRtoL", -100, 100, 0, 0},
                                        {"HighpassL", 10, 20000, 250, 2},
                                        {"LowpassL", 10, 20000, 4000, 2},
                                        {"HighpassR", 10, 20000, 250, 2},
                                        {"LowpassR", 10, 20000, 4000, 2}});

    // The one processor that follows the tempo.
    tessera::dspprocessors::ProcessingInfoStruct info{-1, false};
    delay->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_TRUE(info.tempoSynced);
}

// The first repeat of an impulse lands exactly on the note value at the tempo:
// straight, dotted (value 4 / 1.5) and triplet (value 4 / (2/3)) notes.
TEST(SyncDelayTiming, FirstRepeatFallsOnTheNoteValue)
{
    struct Case
    {
        double rate;
        float bpm;
        float noteValue;
    };
    std::vector<Case> cases;
    for (float bpm : {60.0f, 97.5f, 120.0f, 174.0f})
        for (float noteValue : {2.0f, 4.0f, 8.0f, 16.0f, 64.0f, 8.0f / 3.0f, 16.0f / 3.0f, 6.0f, 12.0f})
            cases.push_back({48000.0, bpm, noteValue});
    cases.push_back({44100.0, 128.0f, 8.0f / 3.0f});
    cases.push_back({22050.0, 90.0f, 12.0f});
    cases.push_back({192000.0, 140.0f, 16.0f / 3.0f});
    cases.push_back({48000.0, 30.0f, 2.0f}); // 4 s, the longest delay every rate holds

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.bpm << " bpm, note value " << c.noteValue);
        const long d = expectedDelay(c.noteValue, c.bpm, c.rate);
        Owned delay("SyncDelay", 1, c.rate, with(kSingleOpenRepeat, {{P::paramDelayL, c.noteValue}}), 4096);
        setTempo(delay, c.bpm);
        delay->reset();
        ASSERT_EQ(static_cast<SyncDelayProcessor*>(delay.get())->getDelaySamples(0), d);

        Audio audio{std::vector<float>(size_t(d + 64), 0.0f)};
        audio[0][0] = 1.0f;
        const Audio input = audio;
        processInBlocks(*delay.get(), audio, 4096);
        EXPECT_EQ(firstDifference(audio[0], input[0]), d);
    }
}

TEST(SyncDelayTiming, EachStereoChannelHasItsOwnNoteValue)
{
    constexpr double rate = 44100.0;
    Owned delay("SyncDelay", 2, rate, with(kSingleOpenRepeat, {{P::paramDelayL, 8.0f}, {P::paramDelayR, 6.0f}}), 1024);
    setTempo(delay, 100.0f);
    delay->reset();
    const long dL = expectedDelay(8, 100, rate), dR = expectedDelay(6, 100, rate);
    Audio audio{std::vector<float>(size_t(dR + 64), 0.0f), std::vector<float>(size_t(dR + 64), 0.0f)};
    audio[0][0] = 1.0f;
    audio[1][0] = 1.0f;
    const Audio input = audio;
    processInBlocks(*delay.get(), audio, 1024);
    EXPECT_EQ(firstDifference(audio[0], input[0]), dL);
    EXPECT_EQ(firstDifference(audio[1], input[1]), dR);
}

namespace
{
// A mono chain with one delay, fed a tone, with tempo changes at chosen
// blocks. Returns the wet signal (output minus input).
std::vector<float> wetThroughChain(const std::vector<float>& x, double rate,
                                   const std::vector<std::pair<int, float>>& tempoAtSample)
{
    ProcessorChain chain;
    chain.setup({{"SyncDelay",
                  {{"WetLevel", 100, 100}, {"FeedbackL", 0, 0}, {"HighpassL", 10, 10}, {"LowpassL", 20000, 20000}}}},
                1, rate);
    std::vector<float> y = x;
    const int block = 480;
    ProcessorChain::PropertyChangeList changes;
    changes.reserve(4);
    for (int pos = 0; pos < int(y.size()); pos += block)
    {
        changes.clear();
        for (const auto& [at, bpm] : tempoAtSample)
            if (at >= pos && at < pos + block)
                changes.appendPropertyChange(at - pos, 0, tessera::dspprocessors::propertyTypeTempo, -1, bpm);
        float* channels[1] = {y.data() + pos};
        chain.process(channels, std::min(block, int(y.size()) - pos), changes);
    }
    return difference(y, x);
}

// Amplitude of the tone in a 20 ms window centred on `centre`.
double toneLevelAround(const std::vector<float>& x, int centre, double freq, double rate)
{
    const int length = int(0.02 * rate);
    return toneAmplitude(x, centre - length / 2, length, freq, rate);
}
} // namespace

// A tempo change arriving through the chain moves the repeat. The old and the
// new read positions are crossfaded over 0.2 s: with a tone whose phase is
// opposite at the two delays the wet signal fades to nothing halfway (0.1 s)
// and back to full at 0.2 s, with no step on the way.
TEST(SyncDelayTempo, ATempoChangeThroughTheChainCrossfadesToTheNewDelay)
{
    constexpr double rate = 48000.0;
    // 120 -> 90 bpm moves a quarter note from 24000 to 32000 samples; 999 Hz
    // has 166.5 periods in the 8000 samples between them.
    const double tone = 999.0;
    const auto x = sine(int(3.0 * rate), tone, rate, 0.5f);
    const int change = int(1.5 * rate);
    const auto wet = wetThroughChain(x, rate, {{change, 90.0f}});

    const double full = toneLevelAround(wet, change - int(0.05 * rate), tone, rate);
    EXPECT_NEAR(full, 0.5, 0.02);
    EXPECT_NEAR(toneLevelAround(wet, change + int(0.05 * rate), tone, rate), 0.5 * full, 0.05);
    EXPECT_LT(toneLevelAround(wet, change + int(0.1 * rate), tone, rate), 0.05 * full);
    EXPECT_NEAR(toneLevelAround(wet, change + int(0.15 * rate), tone, rate), 0.5 * full, 0.05);
    EXPECT_NEAR(toneLevelAround(wet, change + int(0.21 * rate), tone, rate), full, 0.03);

    // No click: the wet signal never steps further than the steady repeat does.
    EXPECT_LT(largestStep(wet, change, change + int(0.3 * rate)),
              1.01 * largestStep(wet, change - int(0.3 * rate), change));

    // Afterwards the repeat is where a delay started at 90 bpm puts it.
    const auto reference = wetThroughChain(x, rate, {{0, 90.0f}});
    for (int n = change + int(0.25 * rate); n < int(x.size()); ++n)
        ASSERT_NEAR(wet[size_t(n)], reference[size_t(n)], 1e-4) << n;
}

// A change that arrives while a crossfade runs waits for it to finish, then
// the next crossfade starts at once towards the newest delay.
TEST(SyncDelayTempo, AChangeDuringACrossfadeFollowsIt)
{
    constexpr double rate = 48000.0;
    // 120 -> 90 -> 60 bpm: 24000 -> 32000 -> 48000 samples. At 999 Hz the
    // first pair is in opposite phase, the second in phase (333 periods).
    const double tone = 999.0;
    const auto x = sine(int(3.2 * rate), tone, rate, 0.5f);
    const int change = int(1.5 * rate);
    const auto wet = wetThroughChain(x, rate, {{change, 90.0f}, {change + int(0.05 * rate), 60.0f}});

    const double full = toneLevelAround(wet, change - int(0.05 * rate), tone, rate);
    // The first fade runs its course: silent halfway, full at its end ...
    EXPECT_LT(toneLevelAround(wet, change + int(0.1 * rate), tone, rate), 0.05 * full);
    EXPECT_NEAR(toneLevelAround(wet, change + int(0.19 * rate), tone, rate), 0.9 * full, 0.06);
    // ... and the second one, between two delays in phase, stays full.
    for (double t : {0.25, 0.3, 0.35})
        EXPECT_NEAR(toneLevelAround(wet, change + int(t * rate), tone, rate), full, 0.03) << t;

    const auto reference = wetThroughChain(x, rate, {{0, 60.0f}});
    for (int n = change + int(0.45 * rate); n < int(x.size()); ++n)
        ASSERT_NEAR(wet[size_t(n)], reference[size_t(n)], 1e-4) << n;
}

// Tempi too slow for the ring hold the longest delay it takes, without allocating.
TEST(SyncDelayTempo, VerySlowTempiAreHeldAtTheLongestDelayWithoutAllocating)
{
    Owned delay("SyncDelay", 2, 48000.0, {{P::paramDelayL, 2.0f}, {P::paramDelayR, 2.0f}}, 512);
    auto* processor = static_cast<SyncDelayProcessor*>(delay.get());
    Audio audio{noise(512, 0.5f, 1), noise(512, 0.5f, 2)};
    testsupport::AllocationCounter counter;
    for (float bpm : {30.0f, 10.0f, 1.0f, 0.0f, -5.0f, 300.0f})
    {
        setTempo(delay, bpm);
        processInBlocks(*processor, audio, 512);
    }
    EXPECT_EQ(counter.count(), 0u);
    setTempo(delay, 10.0f);
    EXPECT_GE(processor->getDelaySamples(0), 192000); // at least the 4 s of a half note at 30 bpm
    EXPECT_LT(processor->getDelaySamples(0), 1152000);
}

// The wet level glides linearly over 50 ms to a new value.
TEST(SyncDelayWet, WetLevelGlidesOverFiftyMilliseconds)
{
    for (double rate : {44100.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        const auto settings = with(kSingleOpenRepeat, {{P::paramDelayL, 64.0f}});
        Owned gliding("SyncDelay", 1, rate, settings), steady("SyncDelay", 1, rate, settings);
        const auto x = noise(int(0.5 * rate), 0.5f, 11);
        Audio a{x}, b{x};
        const int change = int(0.3 * rate) / 256 * 256;
        processInBlocks(*gliding.get(), a, 256, 0, change);
        gliding.set(P::paramWetLevel, 20.0f);
        processInBlocks(*gliding.get(), a, 256, change, int(x.size()));
        processInBlocks(*steady.get(), b, 256);

        const double glide = std::trunc(0.05 * rate);
        for (int n = change - 100; n < change + int(glide) + 200; ++n)
        {
            const double wetFull = b[0][size_t(n)] - x[size_t(n)];
            if (std::fabs(wetFull) < 0.05)
                continue;
            const double level = (a[0][size_t(n)] - x[size_t(n)]) / wetFull;
            const double k = std::clamp(double(n - change), 0.0, glide);
            ASSERT_NEAR(level, 1.0 - 0.8 * k / glide, 2e-3) << "sample " << n - change << " after the change";
        }
    }
}

TEST(SyncDelayWet, WetLevelZeroReturnsTheInput)
{
    Owned delay("SyncDelay", 2, 48000.0, {{P::paramWetLevel, 0.0f}, {P::paramDelayL, 64.0f}});
    Audio audio{noise(20000, 0.8f, 3), noise(20000, 0.8f, 4)};
    const Audio input = audio;
    processInBlocks(*delay.get(), audio, 300);
    EXPECT_EQ(audio, input);
}

// Each pass through the loop filters the repeat once more: repeat k is the
// input through k passes of the low-pass and high-pass, times the feedback
// k - 1 times. A negative feedback inverts the first repeat and alternates.
TEST(SyncDelayLoop, FiltersShapeSuccessiveRepeats)
{
    constexpr double rate = 48000.0;
    const long d = expectedDelay(16, 120, rate); // 6000 samples
    const float highpass = 250.0f, lowpass = 4000.0f;
    std::vector<float> positive;
    for (float feedback : {50.0f, -50.0f})
    {
        SCOPED_TRACE(feedback);
        Owned delay("SyncDelay", 1, rate,
                    {{P::paramWetLevel, 100.0f},
                     {P::paramDelayL, 16.0f},
                     {P::paramFeedbackL, feedback},
                     {P::paramHighpassL, highpass},
                     {P::paramLowpassL, lowpass}});
        Audio audio{std::vector<float>(size_t(4 * d), 0.0f)};
        audio[0][0] = 1.0f;
        processInBlocks(*delay.get(), audio, 512);
        const auto& y = audio[0];

        const auto repeat = [&](int k) { return std::vector<float>(y.begin() + k * d, y.begin() + (k + 1) * d); };
        for (double f : {100.0, 250.0, 1000.0, 4000.0, 8000.0})
        {
            SCOPED_TRACE(f);
            const double loopDb = butterworthLowDb(f, lowpass) + butterworthHighDb(f, highpass);
            EXPECT_NEAR(responseDb(repeat(1), f, rate), loopDb, 0.5);
            EXPECT_NEAR(responseDb(repeat(2), f, rate) - responseDb(repeat(1), f, rate), loopDb + toDb(0.5), 0.5);
            EXPECT_NEAR(responseDb(repeat(3), f, rate) - responseDb(repeat(2), f, rate), loopDb + toDb(0.5), 0.5);
        }

        if (feedback > 0)
        {
            positive = y;
            continue;
        }
        // Against the repeats of positive feedback: inverted, then alternating.
        for (int k = 1; k <= 3; ++k)
        {
            double correlation = 0.0;
            for (long n = k * d; n < (k + 1) * d; ++n)
                correlation += double(y[size_t(n)]) * positive[size_t(n)];
            EXPECT_EQ(correlation > 0.0, k % 2 == 0) << "repeat " << k;
        }
    }
}

// Below 100 % the repeats only ever fade, whatever the loop filters, and in
// stereo as long as feedback and cross-feed together stay below it.
TEST(SyncDelayLoop, FeedbackBelowOneNeverGrows)
{
    constexpr double rate = 48000.0;
    const long d = expectedDelay(64, 120, rate); // 1500 samples
    struct Case
    {
        float feedback, crossfeed, highpass, lowpass;
    };
    const Case cases[] = {{99, 0, 10, 20000},   {-99, 0, 10, 20000}, {99, 0, 250, 4000},  {99, 0, 10, 300},
                          {99, 0, 8000, 20000}, {-99, 0, 20, 12000}, {49, 49, 10, 20000}, {60, -35, 100, 9000}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "feedback " << c.feedback << ", crossfeed " << c.crossfeed << ", "
                                        << c.highpass << ".." << c.lowpass << " Hz");
        Owned delay("SyncDelay", 2, rate,
                    {{P::paramWetLevel, 100.0f},
                     {P::paramDelayL, 64.0f},
                     {P::paramDelayR, 64.0f},
                     {P::paramFeedbackL, c.feedback},
                     {P::paramFeedbackR, c.feedback},
                     {P::paramCrossfeedLtoR, c.crossfeed},
                     {P::paramCrossfeedRtoL, c.crossfeed},
                     {P::paramHighpassL, c.highpass},
                     {P::paramLowpassL, c.lowpass},
                     {P::paramHighpassR, c.highpass},
                     {P::paramLowpassR, c.lowpass}});
        const int repeats = 150;
        Audio audio{std::vector<float>(size_t(repeats * d), 0.0f), std::vector<float>(size_t(repeats * d), 0.0f)};
        const auto burst = noise(int(d) / 2, 0.9f, 8);
        std::copy(burst.begin(), burst.end(), audio[0].begin());
        processInBlocks(*delay.get(), audio, 512);

        // Level over groups of ten repeats, long against the smear of the filters.
        const auto groupLevel = [&](int g)
        {
            const int start = int((2 + 10 * g) * d), end = int((12 + 10 * g) * d);
            return rms(audio[0], start, end) + rms(audio[1], start, end);
        };
        for (int g = 1; g < (repeats - 2) / 10; ++g)
            ASSERT_LT(groupLevel(g), groupLevel(g - 1)) << "repeats " << 2 + 10 * g << " on";
        EXPECT_LT(groupLevel(13), 0.5 * groupLevel(0));
    }
}

// Loops that feed each other above unity would drive the output to infinity:
// both feedbacks at 100 % and the cross-feeds at 100 % and -100 % grow by 1.41
// on every pass, and with delays of different lengths the two loops' phases
// drift apart, so that a matrix whose own eigenvalues stay below 1 (the last
// case) can still grow at some frequencies. They all hold at a gain that
// does not grow.
TEST(SyncDelayLoop, LoopsFeedingEachOtherAboveUnityStayFinite)
{
    constexpr double rate = 11025.0;
    const long d = expectedDelay(64, 120, rate); // 345 samples
    struct Case
    {
        float feedbackL, feedbackR, crossLtoR, crossRtoL, delayR;
    };
    const Case cases[] = {{100, 100, 100, -100, 64},
                          {100, 100, 100, 100, 64},
                          {-100, 100, -100, -100, 64},
                          {90, 90, 60, 60, 64},
                          {-54, 89, 80, -94, 43}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "feedback " << c.feedbackL << "/" << c.feedbackR << ", cross-feed "
                                        << c.crossLtoR << "/" << c.crossRtoL << ", right delay " << c.delayR);
        Owned delay("SyncDelay", 2, rate,
                    {{P::paramWetLevel, 100.0f},
                     {P::paramDelayL, 64.0f},
                     {P::paramDelayR, c.delayR},
                     {P::paramFeedbackL, c.feedbackL},
                     {P::paramFeedbackR, c.feedbackR},
                     {P::paramCrossfeedLtoR, c.crossLtoR},
                     {P::paramCrossfeedRtoL, c.crossRtoL}});
        const int repeats = 2000; // a growth of 1.41 per pass overflows floats within about 260
        Audio audio{noise(int(repeats * d), 0.5f, 11), noise(int(repeats * d), 0.5f, 12)};
        processInBlocks(*delay.get(), audio, 512);
        for (const auto& channel : audio)
            for (float v : channel)
                ASSERT_TRUE(std::isfinite(v));
        // Held, not growing: the last hundred repeats no louder than the first hundred's twice.
        const int first = int(100 * d), last = int((repeats - 100) * d);
        EXPECT_LT(rms(audio[0], last, int(repeats * d)) + rms(audio[1], last, int(repeats * d)),
                  2.0 * (rms(audio[0], 0, first) + rms(audio[1], 0, first)));
    }
}

// In stereo each loop can feed the other: an impulse on the left reaches the
// right output one left delay plus one right delay later.
TEST(SyncDelayLoop, CrossfeedPassesRepeatsToTheOtherLoop)
{
    constexpr double rate = 48000.0;
    const long dL = expectedDelay(8, 120, rate), dR = expectedDelay(4, 120, rate);
    for (int from : {0, 1})
    {
        SCOPED_TRACE(from == 0 ? "left to right" : "right to left");
        const int to = 1 - from;
        Owned delay("SyncDelay", 2, rate,
                    with(kSingleOpenRepeat, {{P::paramDelayL, 8.0f},
                                             {P::paramDelayR, 4.0f},
                                             {from == 0 ? P::paramCrossfeedLtoR : P::paramCrossfeedRtoL, 50.0f}}));
        const long dFrom = from == 0 ? dL : dR, dTo = from == 0 ? dR : dL;
        const long length = dL + dR + 4000;
        Audio audio{std::vector<float>(size_t(length), 0.0f), std::vector<float>(size_t(length), 0.0f)};
        audio[size_t(from)][0] = 1.0f;
        processInBlocks(*delay.get(), audio, 1000);

        // The other side's output starts one delay of each loop late, at half
        // the feeding side's repeat (passed through the other loop's filters).
        const std::vector<float> silence(size_t(length), 0.0f);
        const auto& out = audio[size_t(to)];
        EXPECT_EQ(firstDifference(out, silence), dFrom + dTo);
        const auto& feeding = audio[size_t(from)];
        EXPECT_NEAR(rms(out, int(dFrom + dTo), int(dFrom + dTo + 64)), 0.5 * rms(feeding, int(dFrom), int(dFrom + 64)),
                    0.1 * rms(feeding, int(dFrom), int(dFrom + 64)));
        // The feeding side repeats once only (its feedback is 0).
        EXPECT_LT(peakAbs(feeding, int(dFrom + 4000), int(length)), 1e-3);
    }

    // Mono has no second loop: cross-feed changes nothing.
    Owned plain("SyncDelay", 1, rate, {{P::paramDelayL, 16.0f}});
    Owned crossed("SyncDelay", 1, rate,
                  {{P::paramDelayL, 16.0f}, {P::paramCrossfeedLtoR, 100.0f}, {P::paramCrossfeedRtoL, -100.0f}});
    Audio a{noise(30000, 0.5f, 6)}, b = a;
    processInBlocks(*plain.get(), a, 512);
    processInBlocks(*crossed.get(), b, 512);
    EXPECT_EQ(a, b);
}
