/*
 * Renders the demonstration phrase. demoPhrase gives each note as MIDI number, duration and detune
 * in cents. singPhrase turns each note's target pitch into a raised-cosine glide from the previous
 * note plus vibrato, and advances one phase accumulator. From that phase it sums 1/h-weighted
 * harmonics with a little noise, shapes the sum through three resonators as formants, and applies
 * a per-note envelope. The whole buffer is finally scaled to a fixed peak.
 */
#include "VoiceSynth.h"

#include "Resonator.h"

#include <cmath>
#include <random>

namespace Vantor::Demo
{

namespace
{
double midiToHz(double note)
{
    // MIDI 69 is 440 Hz, and each semitone is a factor of 2^(1/12): note 62 is about 293.66 Hz.
    return 440.0 * std::pow(2.0, (note - 69.0) / 12.0);
}
} // namespace

std::vector<SungNote> demoPhrase()
{
    // D minor: D4 F4 A4 G4 F4 E4 D4 C4 D4, sung sharp and flat by turns.
    return {{62, 0.60, 32.0},  {65, 0.45, -27.0}, {69, 0.70, 38.0},  {67, 0.45, -22.0}, {65, 0.50, 18.0},
            {64, 0.45, -35.0}, {62, 0.80, 26.0},  {60, 0.50, -30.0}, {62, 1.10, 24.0}};
}

juce::AudioBuffer<float> singPhrase(const std::vector<SungNote>& notes, double sampleRate)
{
    // 0.2 s of silence before the first note and after the last.
    double total = 0.4; // silence at both ends
    for (const SungNote& note : notes)
        total += note.seconds;
    const int length = int(total * sampleRate);
    juce::AudioBuffer<float> audio(1, length);
    audio.clear();

    Resonator formant1(650.0, 90.0, sampleRate), formant2(1100.0, 110.0, sampleRate),
        formant3(2500.0, 170.0, sampleRate);
    // A fixed seed makes the breath noise, and so the written file, identical on every run.
    std::mt19937 random(17);
    std::normal_distribution<double> breath(0.0, 1.0);

    const int start = int(0.2 * sampleRate);
    const int glide = int(0.06 * sampleRate);
    double phase = 0.0;
    int at = start;
    for (size_t n = 0; n < notes.size(); ++n)
    {
        const int noteLength = int(notes[n].seconds * sampleRate);
        const double target = notes[n].midiNote + notes[n].detuneCents / 100.0;
        const double previous = n > 0 ? notes[n - 1].midiNote + notes[n - 1].detuneCents / 100.0 : target;
        // The at < length check stops notes whose truncated lengths would overrun the buffer.
        for (int i = 0; i < noteLength && at < length; ++i, ++at)
        {
            const double t = double(at) / sampleRate;
            // Glide from the previous note, then a light 5.5 Hz vibrato.
            const double g = std::min(1.0, double(i) / glide);
            const double pitch = previous + (target - previous) * (0.5 - 0.5 * std::cos(M_PI * g)) +
                                 0.06 * std::sin(2.0 * M_PI * 5.5 * t);
            const double f0 = midiToHz(pitch);
            phase += 2.0 * M_PI * f0 / sampleRate;
            if (phase > 2.0 * M_PI)
                phase -= 2.0 * M_PI;

            double source = 0.0;
            // Harmonics stop below 0.45 of the rate or at 40: at 293.66 Hz the 40th is 11.7 kHz,
            // under the 21.6 kHz limit at 48 kHz.
            for (int h = 1; h * f0 < 0.45 * sampleRate && h <= 40; ++h)
                source += std::sin(h * phase) / h;
            source += 0.02 * breath(random);

            const double voiced =
                formant1.process(source) + 0.6 * formant2.process(source) + 0.25 * formant3.process(source);
            // Phrase-level envelope: soft start and end of each note.
            const double edge = 0.03 * sampleRate;
            // Each note starts at 0.3 of full level, reaches 1 after 0.7 * edge (about 21 ms) and
            // falls back the same way at its end.
            const double envelope = std::min({1.0, double(i) / edge + 0.3, double(noteLength - i) / edge + 0.3});
            audio.setSample(0, at, float(voiced * envelope));
        }
    }
    // Peak at -3 dBFS.
    const float peak = audio.getMagnitude(0, length);
    if (peak > 0.0f)
        audio.applyGain(0.707f / peak);
    return audio;
}

} // namespace Vantor::Demo
