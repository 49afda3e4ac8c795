// A singer who is already in tune must come out unchanged in pitch: through
// the built pitch-correction bundles, every steady note of an in-tune sung
// line keeps its own frequency, from a low male voice upwards.

#include "Conformance.h"
#include "Resonator.h"
#include "ToneAnalysis.h"

#include <cmath>

namespace conformance
{
namespace
{

constexpr double kNoteSeconds = 1.5;

double noteHz(int semitonesFromA440)
{
    return 440.0 * std::exp2(semitonesFromA440 / 12.0);
}

// Notes sung exactly on pitch, legato (the phase runs on across note changes):
// a harmonic source up to 20 partials through three vowel formants.
juce::AudioBuffer<float> inTuneLine(const std::vector<int>& notes, double sampleRate)
{
    const int perNote = int(kNoteSeconds * sampleRate);
    juce::AudioBuffer<float> audio(2, perNote * int(notes.size()));
    Vantor::Demo::Resonator f1(650.0, 90.0, sampleRate), f2(1100.0, 110.0, sampleRate), f3(2500.0, 170.0, sampleRate);
    double phase = 0.0;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        const double f0 = noteHz(notes[n]);
        for (int i = 0; i < perNote; ++i)
        {
            phase = std::fmod(phase + 2.0 * M_PI * f0 / sampleRate, 2.0 * M_PI);
            double source = 0.0;
            for (int h = 1; h <= 20 && h * f0 < 0.45 * sampleRate; ++h)
                source += std::sin(h * phase) / h;
            const float v = float(0.3 * (f1.process(source) + 0.6 * f2.process(source) + 0.25 * f3.process(source)));
            const int at = int(n) * perNote + i;
            audio.setSample(0, at, v);
            audio.setSample(1, at, v);
        }
    }
    return audio;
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
    const juce::AudioBuffer<float> input = inTuneLine(notes, rate);
    juce::AudioBuffer<float> padded(2, input.getNumSamples() + plugin->getLatencySamples());
    padded.clear();
    for (int c = 0; c < 2; ++c)
        padded.copyFrom(c, 0, input, c, 0, input.getNumSamples());
    const juce::AudioBuffer<float> output = processInBlocks(*plugin, padded, 512);

    // The steady second half of each note, where it comes out after the latency.
    const int perNote = int(kNoteSeconds * rate);
    const int measured = 16384;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        SCOPED_TRACE(testing::Message() << "note " << n << " (" << noteHz(notes[n]) << " Hz)");
        const int start = plugin->getLatencySamples() + int(n) * perNote + perNote - measured - 1024;
        const float* out = output.getReadPointer(0) + start;
        const double f0 = noteHz(notes[n]);
        EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(out, size_t(measured), rate, f0), f0), 0.0, 0.3);
        EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(out, size_t(measured), rate, 3.0 * f0), 3.0 * f0),
                    0.0, 0.3);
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
