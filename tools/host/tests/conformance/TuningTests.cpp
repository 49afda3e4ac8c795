// A singer who is already in tune must come out unchanged: through the built
// pitch-correction bundles, every steady note of an in-tune sung line keeps
// its own frequency, from a low male voice upwards, and is the input itself.

#include "Conformance.h"
#include "SungLine.h"
#include "ToneAnalysis.h"

#include <cmath>

namespace conformance
{
namespace
{

double noteHz(int semitonesFromA440)
{
    return 440.0 * std::exp2(semitonesFromA440 / 12.0);
}

// Notes sung exactly on pitch, legato, in both channels, followed by enough
// silence for the plug-in's latency.
juce::AudioBuffer<float> inTuneLine(const std::vector<int>& notes, double sampleRate, double noteSeconds)
{
    constexpr int tail = 8192;
    std::vector<double> notesHz;
    for (int note : notes)
        notesHz.push_back(noteHz(note));
    const std::vector<float> line = tonetest::sungLine(notesHz, sampleRate, size_t(noteSeconds * sampleRate));
    juce::AudioBuffer<float> audio(2, int(line.size()) + tail);
    audio.clear();
    for (int c = 0; c < 2; ++c)
        audio.copyFrom(c, 0, line.data(), int(line.size()));
    return audio;
}

// The latency the plug-in reports once it has processed: a VST3 plug-in
// announces it through the message loop, JUCE's LV2 host learns it from the
// plug-in's latency port while running it.
int reportedLatency(juce::AudioProcessor& plugin)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    return plugin.getLatencySamples();
}

class Tuning : public testing::TestWithParam<Bundle>
{
};

TEST_P(Tuning, InTuneSingingKeepsTheFrequencyOfEveryNote)
{
    const Bundle& bundle = GetParam();
    constexpr double rate = 44100.0;
    auto plugin = load(bundle, rate, 512);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, rate, 512));
    setParameter(*plugin, "Amount", 1.f); // the default preset's quickest attack: corrections land at once

    // A2 C3 E3 D3 A3 G2: the low notes are where a windowed autocorrelation reads sharp.
    const std::vector<int> notes = {-24, -21, -17, -19, -12, -26};
    constexpr double noteSeconds = 1.5;
    const juce::AudioBuffer<float> input = inTuneLine(notes, rate, noteSeconds);
    const juce::AudioBuffer<float> output = processInBlocks(*plugin, input, 512);
    const int latency = reportedLatency(*plugin);

    // The steady second half of each note, where it comes out after the latency.
    const int perNote = int(noteSeconds * rate);
    const int measured = 16384;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        SCOPED_TRACE(testing::Message() << "note " << n << " (" << noteHz(notes[n]) << " Hz)");
        const int start = latency + int(n) * perNote + perNote - measured - 1024;
        const float* out = output.getReadPointer(0) + start;
        const double f0 = noteHz(notes[n]);
        EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(out, size_t(measured), rate, f0), f0), 0.0, 0.3);
        EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(out, size_t(measured), rate, 3.0 * f0), 3.0 * f0),
                    0.0, 0.3);
    }
}

TEST_P(Tuning, InTuneSingingPassesThroughUnchanged)
{
    // In the steady part of every note the output is the input itself, at the
    // shifter's pass-through gain of 16/17 and after the reported latency. With
    // "Amount" at 100 the preset corrects at once, so each note's own first
    // brief corrections are over within 0.1 s and the shifter back on the
    // input's samples soon after; at the default "Amount" the correction eases
    // off over about a second before the factor is exactly 1 again.
    const Bundle& bundle = GetParam();
    struct Case
    {
        const char* what;
        float amount; // normalised
        double noteSeconds, steadyFromSeconds;
    };
    const Case cases[] = {{"Amount 100", 1.f, 1.5, 0.4}, {"default Amount", -1.f, 2.5, 1.3}};
    for (const Case& c : cases)
        for (double rate : {44100.0, 48000.0})
        {
            SCOPED_TRACE(testing::Message() << c.what << " at " << rate << " Hz");
            auto plugin = load(bundle, rate, 512);
            ASSERT_NE(plugin, nullptr);
            ASSERT_TRUE(prepare(*plugin, 2, rate, 512));
            if (c.amount >= 0.f)
                setParameter(*plugin, "Amount", c.amount);

            // A2 C3 E3 D3 A3 G2 E4 A4 C5: low notes, where the estimate settles slowest, and leaps.
            const std::vector<int> notes = {-24, -21, -17, -19, -12, -26, -5, 0, 3};
            const juce::AudioBuffer<float> input = inTuneLine(notes, rate, c.noteSeconds);
            const juce::AudioBuffer<float> output = processInBlocks(*plugin, input, 512);
            const int latency = reportedLatency(*plugin);
            ASSERT_GT(latency, 0);

            // Up to 0.2 s before the next note, whose first analyses and frames reach back about 0.14 s.
            const int perNote = int(c.noteSeconds * rate);
            for (size_t n = 0; n < notes.size(); ++n)
            {
                const int from = int(n) * perNote + int(c.steadyFromSeconds * rate);
                const int to = int(n + 1) * perNote - int(0.2 * rate);
                for (int channel = 0; channel < 2; ++channel)
                    EXPECT_LT(tonetest::differenceDb(input.getReadPointer(0, from),
                                                     output.getReadPointer(channel, from + latency), size_t(to - from),
                                                     16.0 / 17.0),
                              -60.0)
                        << "note " << n << " (" << noteHz(notes[n]) << " Hz), channel " << channel;
            }
        }
}

std::vector<Bundle> pitchCorrectionBundles()
{
    std::vector<Bundle> bundles;
    for (const Bundle& bundle : allBundles())
        if (bundle.plugin == "Tunalo")
            bundles.push_back(bundle);
    return bundles;
}

INSTANTIATE_TEST_SUITE_P(Bundles, Tuning, testing::ValuesIn(pitchCorrectionBundles()), bundleName);

} // namespace
} // namespace conformance
