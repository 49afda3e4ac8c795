/*
 * Runs the Sibilo plug-in through whole-plug-in checks. It covers the build-time identity and bus
 * names, the first chain's rate and layout, and the latency the plug-in reports against the delay
 * an impulse actually shows. It also checks that processBlock does no heap traffic once prepared,
 * and measures the level drop on sine tones inside and outside the de-esser band. The sine and
 * rmsDb helpers give a one-second tone and its level over a window, and the two levels' difference
 * is the reduction. The last two tests hand a fresh-instance factory and the 2 ms latency rule to
 * shared host-condition helpers.
 */
#include "AllocationCounter.h"
#include "PluginTestSupport.h"

#include "sibilo/PluginProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace plugintest;
using Vantor::Sibilo::PluginProcessor;

TEST(SibiloPlugin, IdentityGivenToTheWrappers)
{
    PluginProcessor plugin;
    EXPECT_EQ(plugin.getName(), "Sibilo");
    EXPECT_STREQ(JucePlugin_Name, "Sibilo");
    EXPECT_STREQ(JucePlugin_Manufacturer, "Vantor");
    EXPECT_STREQ(JucePlugin_VersionString, "0.9.0");
    EXPECT_STREQ(JucePlugin_Vst3Category, "Fx|Filter");
    EXPECT_EQ(JucePlugin_ManufacturerCode, 0x566E7472); // "Vntr"
    EXPECT_EQ(JucePlugin_PluginCode, 0x53626C6F);       // "Sblo"
    EXPECT_FALSE(JucePlugin_WantsMidiInput);
    EXPECT_FALSE(JucePlugin_ProducesMidiOutput);
    EXPECT_EQ(plugin.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin.getBus(false, 0)->getName(), "Output");
}

TEST(SibiloPlugin, FirstChainHoldsTheDeEsserAt48kHz)
{
    PluginProcessor plugin;
    runOneBlock(plugin);
    EXPECT_EQ(plugin.getChain().getSampleRate(), 48000.0);
    EXPECT_EQ(plugin.getChain().getNumChannels(), 2);
    ASSERT_EQ(plugin.getChain().getNumProcessors(), 1);
}

TEST(SibiloPlugin, ReportedLatencyIsTheLookAheadHeard)
{
    // The look-ahead is 2 ms; a quiet impulse stays below every threshold, so
    // the output is the input delayed.
    const struct
    {
        double rate;
        int blockSize;
        int latency;
    } cases[] = {{48000.0, 480, 96}, {44100.0, 512, 88}, {96000.0, 33, 192}, {22050.0, 1, 44}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        PluginProcessor plugin;
        plugin.setRateAndBufferSizeDetails(c.rate, c.blockSize);
        plugin.prepareToPlay(c.rate, c.blockSize);
        EXPECT_EQ(plugin.getLatencySamples(), c.latency);
        EXPECT_EQ(impulseDelay(plugin, 2000, c.blockSize, 1e-3f), c.latency);
    }
}

TEST(SibiloPlugin, ProcessBlockAllocatesNothingOncePrepared)
{
    PluginProcessor plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);
    FixedTempoPlayHead playHead(120.0);
    plugin.setPlayHead(&playHead);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    juce::Random random(7);
    const auto fill = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, 0.5f * (random.nextFloat() - 0.5f));
    };
    // Four blocks run before counting starts, so work done on the first calls stays out of the
    // total.
    for (int block = 0; block < 4; ++block)
    {
        fill();
        plugin.processBlock(buffer, midi);
    }

    size_t allocations = 0;
    for (int block = 0; block < 200; ++block)
    {
        // Each counted block moves Amount (0 to 99) and flips the tempo between 120 and 121 BPM,
        // so allocation on either kind of change would show up.
        setParameter(plugin, "Amount", float(block % 100));
        playHead.bpm = 120.0 + block % 2;
        fill();
        // The counter lives only around processBlock, so the fill and parameter changes above fall
        // outside it.
        testsupport::AllocationCounter counter;
        plugin.processBlock(buffer, midi);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    plugin.setPlayHead(nullptr);
}

std::vector<float> sine(double frequency, double levelDb, double sampleRate, int numSamples)
{
    // Converts dB to linear amplitude: -12 dB gives about 0.251, and -60 dB gives 0.001.
    const double amplitude = std::pow(10.0, levelDb / 20.0);
    std::vector<float> out(static_cast<size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
        out[size_t(i)] = float(amplitude * std::sin(2.0 * M_PI * frequency * i / sampleRate));
    return out;
}

double rmsDb(const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += double(x[i]) * x[i];
    // Mean square in dB; the tiny offset keeps log10 finite on an all-zero stretch.
    return 10.0 * std::log10(sum / double(count) + 1e-30);
}

TEST(SibiloPlugin, LowersLoudSibilanceAndLeavesEverythingElseAlone)
{
    // "Female Voice" at the default amount: band from 8800 Hz, threshold about
    // -40 dB, up to about 9.5 dB of reduction on a shelf with its corner at 4400 Hz.
    constexpr double rate = 48000.0;
    // Reduction is input level minus output level in dB, so a negative bound allows a slight gain;
    // only the loud in-band hiss must lose 6 to 10 dB.
    const struct
    {
        const char* what;
        double frequency, levelDb;
        double minReductionDb, maxReductionDb;
    } cases[] = {
        {"loud 11 kHz hiss", 11000.0, -12.0, 6.0, 10.0},
        {"hiss below the threshold", 11000.0, -60.0, -0.3, 0.3},
        {"loud 300 Hz voice", 300.0, -6.0, -0.3, 0.3},
        {"loud 3 kHz, outside the band", 3000.0, -12.0, -0.3, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PluginProcessor plugin;
        plugin.setRateAndBufferSizeDetails(rate, 512);
        plugin.prepareToPlay(rate, 512);
        const std::vector<float> input = sine(c.frequency, c.levelDb, rate, int(rate));
        const auto output = processAudio(plugin, {input, input}, 512);
        // Half a second in, the envelope and the shelf have settled.
        const size_t from = 24000, count = 12000;
        // Samples 24000 to 36000 are 0.5 to 0.75 s at 48 kHz.
        const double reduction = rmsDb(input, from, count) - rmsDb(output[0], from, count);
        EXPECT_GE(reduction, c.minReductionDb);
        EXPECT_LE(reduction, c.maxReductionDb);
        // Both channels get the same input, so the chain must leave them identical.
        EXPECT_EQ(output[1], output[0]);
    }
}
TEST(SibiloPlugin, StaysSoundUnderHostConditions)
{
    // The reported latency is the 2 ms look-ahead.
    expectSoundUnderHostConditions([] { return std::make_unique<PluginProcessor>(); },
                                   [](double rate) { return int(rate * 0.002 + 0.5); });
}
TEST(SibiloPlugin, ManyInstancesAtOnce)
{
    expectInstancesSideBySide([] { return std::make_unique<PluginProcessor>(); },
                              [](double rate) { return int(rate * 0.002 + 0.5); });
}
} // namespace
