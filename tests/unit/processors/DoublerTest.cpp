// The doubler: where the dry signal and each copy land in time, how far each
// copy is detuned, the pan law, and a copy switched off and on again.

#include "ParameterTable.h"
#include "ProcessorTestRig.h"

#include "../timeandpitch/ToneAnalysis.h"
#include "PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "Utils/DSP/PitchShifterFFT.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace processortest;
using tessera::dspprocessors::DoublerProcessor;
using P = DoublerProcessor;

namespace
{
constexpr int kLatency = 1024;

double dbToGain(double db)
{
    return std::pow(10.0, db / 20.0);
}

int delaySamples(double ms, double rate)
{
    return int(std::lround(ms * 0.001 * rate));
}

// Index of the largest magnitude in x[start, end).
int peakIndex(const std::vector<float>& x, int start, int end)
{
    int best = start;
    for (int i = start; i < end; ++i)
        if (std::fabs(x[size_t(i)]) > std::fabs(x[size_t(best)]))
            best = i;
    return best;
}
} // namespace

TEST(DoublerParameters, TableLatencyAndRegistration)
{
    Owned doubler("doubler", 2, 48000.0);
    ASSERT_NE(dynamic_cast<DoublerProcessor*>(doubler.get()), nullptr);
    expectParameterTable(*doubler.get(), {{"LevelDry", -60, 0, 0, 0},
                                          {"DetuneL", -100, 100, -5, 0},
                                          {"DetuneR", -100, 100, 5, 0},
                                          {"LevelL", -60, 0, -12, 0},
                                          {"LevelR", -60, 0, -12, 0},
                                          {"DelayMsL", 0, 200, 31, 0},
                                          {"DelayMsR", 0, 200, 41, 0},
                                          {"PanL", -1, 1, -0.25f, 0},
                                          {"PanR", -1, 1, 0.25f, 0}});

    tessera::dspprocessors::ProcessingInfoStruct info{-1, true};
    doubler->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, kLatency);
    EXPECT_FALSE(info.tempoSynced);

    tessera::dspprocessors::ProcessorChain chain;
    chain.setup({{"Doubler", {}}}, 1, 44100.0);
    EXPECT_EQ(chain.getLatencySamples(), kLatency);
}

// An impulse-like input on one channel: the dry signal comes out one FFT
// length late, the copy fed by that channel another "DelayMs" later, spread
// over both outputs by its pan.
TEST(DoublerTiming, DryAndCopiesLineUpOnTheLatencyPlusEachCopysDelay)
{
    struct Case
    {
        double rate;
        int inputChannel;
        float delayMs;
        float pan;
    };
    const Case cases[] = {
        {48000, 0, 31, -0.25f},  {48000, 1, 41, 0.25f}, {44100, 0, 0, 0.0f},    {96000, 1, 200, -0.5f},
        {22050, 0, 12.5f, 1.0f}, {192000, 1, 7, -1.0f}, {48000, 0, 200, 0.75f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, channel " << c.inputChannel << ", " << c.delayMs
                                        << " ms, pan " << c.pan);
        const float levelDb = -6.0f;
        const float dryDb = -20.0f;
        Owned doubler("Doubler", 2, c.rate,
                      {{P::paramLevelDry, dryDb},
                       {P::paramDetuneL + c.inputChannel, 0.0f},
                       {P::paramLevelL + c.inputChannel, levelDb},
                       {P::paramLevelL + 1 - c.inputChannel, -60.0f},
                       {P::paramDelayMsL + c.inputChannel, c.delayMs},
                       {P::paramPanL + c.inputChannel, c.pan}});
        const int click = 3000;
        const int d = delaySamples(c.delayMs, c.rate);
        const int length = click + kLatency + d + 4096;
        Audio audio{std::vector<float>(size_t(length), 0.0f), std::vector<float>(size_t(length), 0.0f)};
        audio[size_t(c.inputChannel)][click] = 1.0f;
        processInBlocks(*doubler.get(), audio, 333);

        const int dryAt = click + kLatency;
        const int copyAt = dryAt + d;
        const double g = dbToGain(levelDb);
        const double expected[2] = {(1.0 - c.pan) * g, (1.0 + c.pan) * g};
        for (int out = 0; out < 2; ++out)
        {
            SCOPED_TRACE(out == 0 ? "left output" : "right output");
            const auto& y = audio[size_t(out)];
            const double dry = out == c.inputChannel ? dbToGain(dryDb) : 0.0;
            if (d > 0)
            {
                EXPECT_NEAR(y[size_t(dryAt)], dry, 1e-3);
                EXPECT_NEAR(peakAbs(y, 0, dryAt), 0.0, 1e-3) << "nothing before the latency";
            }
            EXPECT_NEAR(y[size_t(copyAt)], expected[out] + (d == 0 ? dry : 0.0), 2e-3);
            if (expected[out] > 0.0)
                EXPECT_EQ(peakIndex(y, d > 0 ? dryAt + 1 : dryAt, length), copyAt);
        }
    }
}

// A copy's detune is heard as a pitch ratio, whichever channel feeds it.
TEST(DoublerDetune, EachCopyIsDetunedByItsCents)
{
    constexpr double rate = 48000.0, f0 = 233.0;
    const size_t settle = 12000, measured = 65536;
    for (int channel : {0, 1})
        for (float cents : {-100.0f, -37.0f, -5.0f, 5.0f, 60.0f, 100.0f})
        {
            SCOPED_TRACE(testing::Message() << "channel " << channel << ", " << cents << " cents");
            Owned doubler("Doubler", 2, rate,
                          {{P::paramLevelDry, -60.0f},
                           {P::paramLevelL + channel, 0.0f},
                           {P::paramLevelL + 1 - channel, -60.0f},
                           {P::paramDetuneL + channel, cents},
                           {P::paramPanL + channel, 0.0f}});
            Audio audio{std::vector<float>(settle + measured, 0.0f), std::vector<float>(settle + measured, 0.0f)};
            audio[size_t(channel)] = tonetest::steadyTone(rate, settle + measured, f0);
            processInBlocks(*doubler.get(), audio, 512);
            const double expected = f0 * std::exp2(cents / 1200.0);
            for (const auto& out : audio)
                EXPECT_NEAR(tonetest::centsBetween(
                                tonetest::peakFrequency(out.data() + settle, measured, rate, expected, 40.0), expected),
                            0.0, 1.0);
        }
}

// Linear pan law: max(1 - pan, 0) on the left, max(1 + pan, 0) on the right,
// on top of the copy's level (pan 0 gives the level on both sides).
TEST(DoublerPan, GainsFollowTheLinearLaw)
{
    EXPECT_EQ(P::panGainLeft(-1.0f), 2.0f);
    EXPECT_EQ(P::panGainRight(-1.0f), 0.0f);
    EXPECT_EQ(P::panGainLeft(0.0f), 1.0f);
    EXPECT_EQ(P::panGainRight(0.0f), 1.0f);
    EXPECT_EQ(P::panGainLeft(1.0f), 0.0f);
    EXPECT_EQ(P::panGainRight(1.0f), 2.0f);

    // Measured: a steady tone through a copy without detune or delay, dry off.
    constexpr double rate = 44100.0;
    for (float pan : {-1.0f, -0.25f, 0.0f, 0.5f, 1.0f})
    {
        SCOPED_TRACE(pan);
        Owned doubler("Doubler", 2, rate,
                      {{P::paramLevelDry, -60.0f},
                       {P::paramLevelL, -12.0f},
                       {P::paramLevelR, -60.0f},
                       {P::paramDetuneL, 0.0f},
                       {P::paramDelayMsL, 0.0f},
                       {P::paramPanL, pan}});
        Audio audio{sine(16384, 1000.0, rate, 0.5f), std::vector<float>(16384, 0.0f)};
        processInBlocks(*doubler.get(), audio, 512);
        const double g = 0.5 * dbToGain(-12.0);
        // The dry signal (-60 dB) sits on the left output only.
        EXPECT_NEAR(toneAmplitude(audio[0], 4096, 8192, 1000.0, rate), (1.0 - pan) * g + 0.5e-3, 1e-3);
        EXPECT_NEAR(toneAmplitude(audio[1], 4096, 8192, 1000.0, rate), (1.0 + pan) * g, 1e-3);
    }
}

// At the bottom of its level range a copy is off: only the delayed dry signal remains.
TEST(DoublerLevels, CopiesAtMinus60AreOffLeavingTheDelayedDry)
{
    for (int channels : {1, 2})
        for (float dryDb : {0.0f, -6.0f, -60.0f})
        {
            SCOPED_TRACE(testing::Message() << channels << " ch, dry " << dryDb << " dB");
            Owned doubler("Doubler", channels, 48000.0,
                          {{P::paramLevelDry, dryDb}, {P::paramLevelL, -60.0f}, {P::paramLevelR, -60.0f}});
            Audio input;
            for (int c = 0; c < channels; ++c)
                input.push_back(noise(9000, 0.7f, 5u + uint32_t(c)));
            Audio audio = input;
            processInBlocks(*doubler.get(), audio, 700);
            const float g = std::pow(10.0f, 0.05f * dryDb);
            for (int c = 0; c < channels; ++c)
                for (int n = 0; n < 9000; ++n)
                    ASSERT_EQ(audio[size_t(c)][size_t(n)],
                              n < kLatency ? 0.0f : input[size_t(c)][size_t(n - kLatency)] * g)
                        << c << " " << n;
        }
}

// A copy switched off stops feeding its shifter; switched on again, the
// shifter goes on from the history it had (not from silence).
TEST(DoublerLevels, ACopySwitchedBackOnResumesFromItsHistory)
{
    constexpr double rate = 48000.0;
    const float cents = 40.0f, levelDb = -3.0f, dryDb = -10.0f;
    const auto x = tonetest::steadyTone(rate, 15000, 190.0);
    const int offFrom = 6000, onFrom = 9000;

    Owned doubler(
        "Doubler", 1, rate,
        {{P::paramLevelDry, dryDb}, {P::paramDetuneL, cents}, {P::paramLevelL, levelDb}, {P::paramDelayMsL, 0.0f}});
    Audio audio{x};
    processInBlocks(*doubler.get(), audio, 500, 0, offFrom);
    doubler.set(P::paramLevelL, -60.0f);
    processInBlocks(*doubler.get(), audio, 500, offFrom, onFrom);
    doubler.set(P::paramLevelL, levelDb);
    processInBlocks(*doubler.get(), audio, 500, onFrom, 15000);

    // The shifter as the copy should have run it: the on-segments only, back to back.
    tessera::audio::PitchShifterFFT reference;
    reference.prepare(rate);
    reference.reset();
    std::vector<float> copy(x.begin(), x.begin() + offFrom);
    copy.insert(copy.end(), x.begin() + onFrom, x.end());
    reference.process(copy.data(), int(copy.size()), std::exp2(cents / 1200.0f));

    const float g = std::pow(10.0f, 0.05f * levelDb), gDry = std::pow(10.0f, 0.05f * dryDb);
    for (int n = onFrom; n < 15000; ++n)
    {
        const float expected = x[size_t(n - kLatency)] * gDry + copy[size_t(n - (onFrom - offFrom))] * g;
        ASSERT_NEAR(audio[0][size_t(n)], expected, 1e-6) << n;
    }
    // The first samples after switching on carry what the shifter heard before the pause.
    EXPECT_GT(rms(copy, offFrom, offFrom + 256), 0.05);
}

// Mono has only the left copy; its pan and the right copy's parameters do nothing.
TEST(DoublerFormat, MonoUsesTheLeftCopyWithoutPan)
{
    const auto x = tonetest::steadyTone(44100.0, 12000, 300.0);
    std::vector<float> reference;
    const std::vector<std::vector<std::pair<int, float>>> settings = {
        {},
        {{P::paramPanL, 1.0f}},
        {{P::paramPanL, -1.0f}, {P::paramDetuneR, 100.0f}, {P::paramLevelR, 0.0f}, {P::paramDelayMsR, 3.0f}},
    };
    for (const auto& s : settings)
    {
        Owned doubler("Doubler", 1, 44100.0, s);
        Audio audio{x};
        processInBlocks(*doubler.get(), audio, 512);
        if (reference.empty())
            reference = audio[0];
        else
            EXPECT_EQ(audio[0], reference);
    }
    // And the left copy is really there, at its level (-12 dB) above the dry signal.
    Owned dryOnly("Doubler", 1, 44100.0, {{P::paramLevelL, -60.0f}});
    Audio audio{x};
    processInBlocks(*dryOnly.get(), audio, 512);
    std::vector<float> copy(reference.size());
    for (size_t n = 0; n < copy.size(); ++n)
        copy[n] = reference[n] - audio[0][n];
    EXPECT_NEAR(toDb(rms(copy, 4096, 12000) / rms(x, 4096, 12000)), -12.0, 1.0);
}
