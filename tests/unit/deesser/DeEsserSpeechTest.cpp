#include "DeEsserTestRig.h"

#include <gtest/gtest.h>

using namespace deesser_test;

namespace
{
using P = DeEsserProcessor;

struct Segment
{
    int start;
    int length;
    bool sibilant;
};

// Voiced sound: a 200 Hz glottal-like tone, harmonics up to 3 kHz falling at
// 9 dB per octave (most of the energy low, as in a vowel).
std::vector<float> voiced(int length, double rate)
{
    std::vector<float> x(size_t(length), 0.0f);
    for (int k = 1; k * 200 <= 3000; ++k)
        addInto(x, sine(length, 200.0 * k, rate, static_cast<float>(0.25 / std::pow(k, 1.5)), 0.37 * k));
    return x;
}

// Sibilant: noise between 4 and 12 kHz, built from many tones of random phase.
std::vector<float> sibilant(int length, double rate, uint32_t seed)
{
    std::vector<float> x(size_t(length), 0.0f);
    const std::vector<float> phases = noise(200, 1.0f, seed);
    for (int k = 0; k < 200; ++k)
        addInto(x, sine(length, 4000.0 + 40.0 * k, rate, 0.012f, pi * phases[size_t(k)]));
    return x;
}

// 5 ms raised-cosine fades at both ends, as articulation would give.
void fade(std::vector<float>& x, double rate)
{
    const int n = static_cast<int>(0.005 * rate);
    for (int i = 0; i < n; ++i)
    {
        const float g = static_cast<float>(0.5 - 0.5 * std::cos(pi * i / n));
        x[size_t(i)] *= g;
        x[x.size() - 1 - size_t(i)] *= g;
    }
}
} // namespace

TEST(DeEsserSpeechLike, SibilantsLoseHighsWhileVoicedBandIsKept)
{
    const double rate = 48000;
    const auto ms = [&](double t) { return static_cast<int>(t * 0.001 * rate); };
    const std::vector<Segment> segments = {
        {0, ms(300), false},       {ms(300), ms(120), true},  {ms(420), ms(300), false},  {ms(720), ms(90), true},
        {ms(810), ms(300), false}, {ms(1110), ms(150), true}, {ms(1260), ms(300), false},
    };
    const int tail = ms(20); // room for the look-ahead delay at the end
    const int length = segments.back().start + segments.back().length + tail;

    std::vector<float> speech(size_t(length), 0.0f);
    uint32_t seed = 11;
    for (const Segment& s : segments)
    {
        std::vector<float> part = s.sibilant ? sibilant(s.length, rate, seed++) : voiced(s.length, rate);
        fade(part, rate);
        std::copy(part.begin(), part.end(), speech.begin() + s.start);
    }
    // Slightly different channels, as from a stereo microphone pair.
    Audio audio{speech, speech};
    for (float& v : audio[1])
        v *= 0.9f;
    const Audio input = audio;

    auto processor = makeDeEsser(2, rate); // factory-like defaults: 3.5..9 kHz, -40 dB, 12 dB max
    const int delay = 96;
    processInBlocks(*processor, audio, 512);

    for (int ch = 0; ch < 2; ++ch)
        for (const Segment& s : segments)
        {
            SCOPED_TRACE(testing::Message() << "channel " << ch << ", segment at " << s.start / 48 << " ms");
            const auto& in = input[size_t(ch)];
            const auto& out = audio[size_t(ch)];
            if (s.sibilant)
            {
                // Cut by most of MaxReduction above 5 kHz, never by more.
                const double change = 10.0 * std::log10(bandEnergy(out, s.start + delay, s.length, 5000, 24000, rate) /
                                                        bandEnergy(in, s.start, s.length, 5000, 24000, rate));
                EXPECT_LT(change, -8.0);
                EXPECT_GT(change, -12.2);
            }
            else
            {
                const double change = 10.0 * std::log10(bandEnergy(out, s.start + delay, s.length, 200, 3000, rate) /
                                                        bandEnergy(in, s.start, s.length, 200, 3000, rate));
                EXPECT_NEAR(change, 0.0, 0.5);
            }
        }
}
