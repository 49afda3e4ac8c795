// How exactly the pitch estimate reads steady tones across the vocal range:
// a tone on an enabled note must leave the factor at exactly 1 (so that the
// shifter passes it through untouched), and a detuned one must end on the note.

#include "TunaloTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace tunalo_test;

namespace
{
struct NoteCase
{
    const char* name;
    int semitonesFromA440; // equal-tempered, A4 = 440 Hz
};

// From the lowest A of a bass to the top of a soprano, at and between the octaves.
const NoteCase kNotes[] = {{"A1", -36}, {"C2", -33}, {"E2", -29}, {"A2", -24}, {"D3", -19}, {"A3", -12},
                           {"E4", -5},  {"A4", 0},   {"C5", 3},   {"A5", 12},  {"B5", 14}};
// One rate for each size of the autocorrelation transform (4608, 5120, 6144 and 8192 points).
const double kRates[] = {22050.0, 44100.0, 48000.0, 96000.0, 192000.0};

double noteFrequency(const NoteCase& note)
{
    return 440.0 * std::exp2(note.semitonesFromA440 / 12.0);
}

int pitchClassOf(const NoteCase& note)
{
    return ((note.semitonesFromA440 % 12) + 12) % 12;
}

// The kept voicing rule needs the raw autocorrelation at the period above 0.6
// of its value at lag 0. The 4096-sample window's own autocorrelation falls
// below that beyond a period of about 830 samples, so the lowest tones are
// voiced at 44.1 kHz but not at 48 kHz (55 Hz there is 873 samples).
bool voicedByTheKeptRule(double frequencyHz, double sampleRate)
{
    return sampleRate / frequencyHz < 830.0;
}

// Periods shorter than about 40 samples (the top notes at 22.05 kHz) read up
// to 2 cents off: a parabola through three lags is not exact enough there.
bool longEnoughForTheParabola(double frequencyHz, double sampleRate)
{
    return sampleRate / frequencyHz >= 40.0;
}
} // namespace

TEST(TunaloPitchAccuracy, TonesOnAnEnabledNoteLeaveTheFactorAtExactlyOne)
{
    for (double rate : kRates)
        for (const NoteCase& note : kNotes)
        {
            if (!longEnoughForTheParabola(noteFrequency(note), rate))
                continue;
            SCOPED_TRACE(testing::Message() << note.name << " at " << rate << " Hz");
            auto processor =
                makeTunalo({{P::paramAttack, 0.f}, {P::paramFirstNote + pitchClassOf(note), 1.f}}, 1, 512, rate);
            std::vector<float> audio = tonetest::steadyTone(rate, 512 * 40, noteFrequency(note));
            const std::vector<float> factors = processInBlocks(*processor, audio, 512);
            // From the ninth analysis on the window holds nothing but the tone.
            for (size_t i = 8; i < factors.size(); ++i)
                ASSERT_EQ(factors[i], 1.f) << "analysis " << i << ": " << semitones(factors[i]) * 100.0 << " cents";
        }
}

TEST(TunaloPitchAccuracy, DetunedTonesAreCorrectedOntoTheNote)
{
    // Only the note itself is enabled and "Attack" is 0, so the whole measured
    // distance is corrected at once; the output's pitch is measured with the
    // test's own estimator, on the fundamental and the third partial.
    for (double rate : kRates)
        for (const NoteCase& note : kNotes)
            for (double detune : {-30.0, -10.0, 10.0, 30.0})
            {
                if (!longEnoughForTheParabola(noteFrequency(note), rate))
                    continue;
                SCOPED_TRACE(testing::Message() << note.name << " " << detune << " cents at " << rate << " Hz");
                std::vector<std::pair<int, float>> settings = onlyNotes({pitchClassOf(note)});
                settings.emplace_back(P::paramAttack, 0.f);
                auto processor = makeTunalo(settings, 1, 512, rate);
                const double target = noteFrequency(note);
                const double input = target * std::exp2(detune / 1200.0);
                std::vector<float> audio = tonetest::steadyTone(rate, 512 * 120, input);
                const std::vector<float> factors = processInBlocks(*processor, audio, 512);

                if (!voicedByTheKeptRule(input, rate))
                {
                    // Below the voicing limit the tone passes uncorrected.
                    for (float factor : factors)
                        ASSERT_EQ(factor, 1.f);
                    continue;
                }
                EXPECT_NEAR(semitones(factors.back()) * 100.0, -detune, 0.5);
                const size_t n = 32768;
                const float* tail = audio.data() + audio.size() - n;
                EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(tail, n, rate, target), target), 0.0, 0.5);
                EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(tail, n, rate, 3.0 * target), 3.0 * target),
                            0.0, 0.5);
            }
}
