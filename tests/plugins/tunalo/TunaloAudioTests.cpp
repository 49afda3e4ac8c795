/*
 * Drives the Tunalo processor the way a host would and checks what the host and listener get. It
 * covers the identity strings the wrappers see, and the chain present after the first block. It
 * checks that the reported latency equals the measured delay, that processBlock and audio-thread
 * automation make no heap allocations once warmed up, and that a detuned harmonic tone comes out
 * on the nearest allowed note. The shared helpers in PluginTestSupport do the host-side work.
 * AllocationCounter counts allocations made on the calling thread between its construction and
 * count(), so each counter is built right before the call being measured.
 */
#include "AllocationCounter.h"
#include "PluginTestSupport.h"

#include "tunalo/PluginProcessor.h"
#include "tunalo/Scales.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace plugintest;
using Vantor::Tunalo::PluginProcessor;

TEST(TunaloPlugin, IdentityGivenToTheWrappers)
{
    PluginProcessor plugin;
    EXPECT_EQ(plugin.getName(), "Tunalo");
    EXPECT_STREQ(JucePlugin_Name, "Tunalo");
    EXPECT_STREQ(JucePlugin_Manufacturer, "Vantor");
    EXPECT_STREQ(JucePlugin_VersionString, "0.9.0");
    EXPECT_STREQ(JucePlugin_Vst3Category, "Fx|Pitch Shift");
    EXPECT_EQ(JucePlugin_ManufacturerCode, 0x566E7472); // "Vntr"
    EXPECT_EQ(JucePlugin_PluginCode, 0x546E6C6F);       // "Tnlo"
    EXPECT_FALSE(JucePlugin_WantsMidiInput);
    EXPECT_FALSE(JucePlugin_ProducesMidiOutput);
    EXPECT_EQ(plugin.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin.getBus(false, 0)->getName(), "Output");
    std::unique_ptr<juce::AudioProcessorEditor> editorless; // editors need a display; only the promise is checked
    EXPECT_TRUE(plugin.hasEditor());
}

TEST(TunaloPlugin, FirstChainHoldsThePitchProcessorAt48kHz)
{
    PluginProcessor plugin;
    // The chain is read only after a block has run; the expectations below pin it to 48 kHz, two
    // channels and a single processor.
    runOneBlock(plugin);
    EXPECT_EQ(plugin.getChain().getSampleRate(), 48000.0);
    EXPECT_EQ(plugin.getChain().getNumChannels(), 2);
    EXPECT_EQ(plugin.getChain().getNumProcessors(), 1);
}

TEST(TunaloPlugin, ReportedLatencyIsTheDelayHeard)
{
    // Both rates must report the same 5635 samples, so the latency is a fixed sample count and not
    // a fixed time.
    for (double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE(rate);
        PluginProcessor plugin;
        // The rate is set on the processor before prepareToPlay so that getSampleRate agrees with
        // the rate being prepared.
        plugin.setRateAndBufferSizeDetails(rate, 480);
        plugin.prepareToPlay(rate, 480);
        EXPECT_EQ(plugin.getLatencySamples(), 5635);
        // If the delay measured on an impulse differed from getLatencySamples, a host compensating
        // by the reported figure would misalign this track.
        EXPECT_EQ(impulseDelay(plugin, 12000, 480, 0.5f), plugin.getLatencySamples());
    }
}

TEST(TunaloPlugin, ProcessBlockAllocatesNothingOncePrepared)
{
    PluginProcessor plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);
    FixedTempoPlayHead playHead(96.0);
    plugin.setPlayHead(&playHead);

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    int phase = 0;
    // Writes a 0.3-amplitude 210 Hz sine to both channels, with phase carried across calls so the
    // wave runs on without a jump: the first block uses phases 0 to 255, the next 256 to 511.
    const auto fill = [&]
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++phase)
            for (int ch = 0; ch < 2; ++ch)
                buffer.setSample(ch, i, 0.3f * std::sin(2.0f * 3.14159265f * 210.0f * float(phase) / 48000.0f));
    };
    // The first blocks swap in the prepared chain and let the pitch processor plan its transform.
    for (int block = 0; block < 8; ++block)
    {
        fill();
        plugin.processBlock(buffer, midi);
    }

    size_t allocations = 0;
    // Amount steps through 0 to 99, and Scale changes at blocks 0, 50, 100 and 150 to indices 0,
    // 1, 2 and 3, so key changes fall inside the measured run.
    for (int block = 0; block < 200; ++block)
    {
        // Automation and key changes arrive between blocks, as from another thread.
        setParameter(plugin, "Amount", float(block % 100));
        if (block % 50 == 0)
            setParameter(plugin, "Scale", float((block / 50) % 13));
        // The tempo cycles through 96, 97 and 98 bpm, so the playhead reports a change on most
        // blocks.
        playHead.bpm = 96.0 + block % 3;
        fill();
        // The counter is created after the parameter writes, so only allocations made inside
        // processBlock on this thread are counted.
        testsupport::AllocationCounter counter;
        plugin.processBlock(buffer, midi);
        allocations += counter.count();
    }
    EXPECT_EQ(allocations, 0u);
    // playHead is declared after plugin and so is destroyed first; detaching it here leaves the
    // plugin with no dangling playhead pointer.
    plugin.setPlayHead(nullptr);
}

TEST(TunaloPlugin, HostAutomationOnTheAudioThreadAllocatesNothing)
{
    // Hosts deliver automation on the audio thread, just before the block, so
    // the parameter handlers run there too.
    PluginProcessor plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    // Warm-up blocks of silence, as in the test above, so the first plan and chain swap are not
    // measured.
    for (int block = 0; block < 8; ++block)
    {
        buffer.clear();
        plugin.processBlock(buffer, midi);
    }

    const struct
    {
        const char* parameter;
        float value;
    } cases[] = {{"Amount", 12.0f}, {"Amount", 99.5f}, {"Scale", 3.0f}, {"Quality", 1.0f},
                 {"Quality", 9.0f}, {"Scale", 12.0f},  {"Scale", 0.0f}, {"Quality", 4.0f}};
    for (const auto& c : cases)
    {
        juce::RangedAudioParameter* parameter = plugin.getParameterState().getParameter(c.parameter);
        ASSERT_NE(parameter, nullptr);
        // setValueNotifyingHost takes a normalised value; for Amount, whose range is 0 to 100, a
        // value of 12 becomes 0.12.
        const float normalised = parameter->convertTo0to1(c.value);
        buffer.clear();
        // Unlike the test above, this counter also covers the parameter notification, since the
        // handlers run on this thread just before the block.
        testsupport::AllocationCounter counter;
        parameter->setValueNotifyingHost(normalised);
        plugin.processBlock(buffer, midi);
        EXPECT_EQ(counter.count(), 0u) << c.parameter << " " << c.value;
    }
}

// A harmonic tone (five partials) at frequency Hz.
std::vector<float> harmonicTone(double frequency, double sampleRate, int numSamples)
{
    // Partials 1 to 5 have amplitude 1/k, so the peak cannot exceed 0.25 × (1 + 1/2 + 1/3 + 1/4 +
    // 1/5) ≈ 0.57 and no sample clips.
    std::vector<float> tone(static_cast<size_t>(numSamples));
    for (int i = 0; i < numSamples; ++i)
    {
        double sum = 0.0;
        for (int k = 1; k <= 5; ++k)
            sum += std::sin(2.0 * M_PI * frequency * k * i / sampleRate) / k;
        tone[size_t(i)] = float(0.25 * sum);
    }
    return tone;
}

double cents(double f, double reference)
{
    // A ratio of 2 gives 1200 cents; A4 30 cents sharp is 440 × 2^(30/1200) ≈ 447.7 Hz.
    return 1200.0 * std::log2(f / reference);
}

TEST(TunaloPlugin, PullsADetunedVoiceOntoTheNearestAllowedNote)
{
    constexpr double rate = 48000.0;
    // Equal-tempered pitch relative to A4: note(-14) is G3, about 196 Hz.
    const auto note = [](int semitonesFromA4) { return 440.0 * std::pow(2.0, semitonesFromA4 / 12.0); };
    const struct
    {
        const char* what;
        double input;
        const char* scale;
        const char* quality;
        double expected;
    } cases[] = {
        {"A4 30 cents sharp, chromatic", note(0) * std::pow(2.0, 30.0 / 1200.0), "Chr.", "Maj", note(0)},
        {"G3 35 cents flat, chromatic", note(-14) * std::pow(2.0, -35.0 / 1200.0), "Chr.", "Maj", note(-14)},
        {"Db4 + 10 cents in C major goes to D4", note(-8) * std::pow(2.0, 10.0 / 1200.0), "C", "Maj", note(-7)},
        {"Gb3 - 20 cents in C pentatonic goes to F3", note(-15) * std::pow(2.0, -20.0 / 1200.0), "C", "Pen", note(-16)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        PluginProcessor plugin;
        // "Pitch-Hop" at full amount: "Attack" 0 (the whole correction at once), no hysteresis.
        setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Pitch-Hop")));
        setParameter(plugin, "Amount", 100.0f);
        setParameter(plugin, "Scale", float(Vantor::Tunalo::scaleNames.indexOf(c.scale)));
        setParameter(plugin, "Quality", float(Vantor::Tunalo::qualityNames.indexOf(c.quality)));
        plugin.setRateAndBufferSizeDetails(rate, 512);
        plugin.prepareToPlay(rate, 512);

        // Two and a half seconds is 120000 samples at 48 kHz.
        const int numSamples = int(rate * 2.5);
        const std::vector<float> tone = harmonicTone(c.input, rate, numSamples);
        const auto output = processAudio(plugin, {tone, tone}, 512);

        // Checking the generated input first, one second in, keeps a fault in harmonicTone from
        // being blamed on the plugin.
        ASSERT_NEAR(cents(estimatePitchHz(tone.data() + 48000, 8192, rate, 80, 1000), c.input), 0.0, 2.0);
        // With 5635 samples of latency the window starts at 53635 and ends at 61827, well inside
        // the 120000 samples produced.
        const int start = plugin.getLatencySamples() + 48000; // a second after the delayed tone begins
        const double corrected = estimatePitchHz(output[0].data() + start, 8192, rate, 80, 1000);
        EXPECT_NEAR(cents(corrected, c.expected), 0.0, 5.0) << corrected << " Hz";
        // Identical input on both channels must give identical output on both.
        EXPECT_EQ(output[1], output[0]);
    }
}
TEST(TunaloPlugin, StaysSoundUnderHostConditions)
{
    // The reported latency is the same number of samples at every rate.
    expectSoundUnderHostConditions([] { return std::make_unique<PluginProcessor>(); }, [](double) { return 5635; });
}
TEST(TunaloPlugin, ManyInstancesAtOnce)
{
    // The same fixed 5635-sample latency is expected of every instance running side by side.
    expectInstancesSideBySide([] { return std::make_unique<PluginProcessor>(); }, [](double) { return 5635; });
}
} // namespace
