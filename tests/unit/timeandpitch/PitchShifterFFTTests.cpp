/*
 * Tests PitchShifterFFT by running tones or seeded noise through it in place, in blocks, and
 * comparing the output with the input by pitch, level, timing or sample by sample. Every run goes
 * prepare, then reset, then process with a factor on each call. Together the tests cover the
 * reported latency, pitch accuracy and level, block-size independence, dropping of content past
 * Nyquist, recovery through reset after non-finite input, how bad factors are handled, and the
 * absence of allocation while processing.
 */
#include "ToneAnalysis.h"

#include "AllocationCounter.h"
#include "Utils/DSP/PitchShifterFFT.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using tessera::audio::PitchShifterFFT;

namespace
{
// Both the reported latency and the FFT size must equal this, and the timing tests use it to line
// the output up with the input.
constexpr int kLatency = 1024;

float factorFromCents(double cents)
{
    // 1200 cents make an octave, so 100 cents gives 2^(1/12), about 1.0595, and -1200 gives 0.5.
    return float(std::exp2(cents / 1200.0));
}

// Runs a signal through a freshly prepared shifter in blocks of blockSize.
std::vector<float> shifted(const std::vector<float>& input, double sampleRate, float factor, int blockSize)
{
    // A new shifter for each run keeps state from leaking between cases.
    PitchShifterFFT shifter;
    shifter.prepare(sampleRate);
    shifter.reset();
    // process overwrites its buffer, so it works on a copy and leaves the caller's input intact.
    std::vector<float> x = input;
    // The last block may be shorter: 20000 samples in blocks of 300 give 66 full blocks and one of
    // 200.
    for (size_t start = 0; start < x.size(); start += size_t(blockSize))
        shifter.process(x.data() + start, int(std::min(size_t(blockSize), x.size() - start)), factor);
    return x;
}

std::vector<float> whiteNoise(size_t n, unsigned seed, float amplitude = 0.5f)
{
    // A fixed seed gives the same noise on every call, so a reference run and a test run see the
    // same input.
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> x(n);
    for (float& v : x)
        v = distribution(generator);
    return x;
}

double levelDb(const std::vector<float>& x, size_t start, size_t n)
{
    // This is the RMS level in dB over n samples starting at start, and an all-zero window gives
    // -inf.
    return 20.0 * std::log10(tonetest::rms(x.data() + start, n));
}
} // namespace

TEST(PitchShifterFFT, ReportsOneFftLengthOfLatency)
{
    PitchShifterFFT shifter;
    shifter.prepare(48000.0);
    EXPECT_EQ(shifter.getLatencySamples(), kLatency);
    EXPECT_EQ(shifter.getFftSize(), kLatency);
}

// A harmonic tone comes out at the shifted frequency (every partial moves by
// the same ratio) and at the input's level.
TEST(PitchShifterFFT, HarmonicToneMovesByTheFactorAtTheInputLevel)
{
    struct Case
    {
        double sampleRate;
        double f0;
        double cents;
    };
    const Case cases[] = {
        {48000, 220, -100}, {48000, 220, -50}, {48000, 220, -5},  {48000, 220, 5},
        {48000, 220, 50},   {48000, 220, 100}, {44100, 330, -50}, {44100, 330, 5},
        {22050, 180, -100}, {96000, 440, 50},  {192000, 500, -5}, {192000, 500, 100},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.sampleRate << " Hz, f0 " << c.f0 << ", " << c.cents << " cents");
        // The first 16384 samples let the shifter fill its frames before 65536 samples are
        // measured.
        const size_t settle = 16384, measured = 65536;
        const auto input = tonetest::steadyTone(c.sampleRate, settle + measured, c.f0);
        const auto output = shifted(input, c.sampleRate, factorFromCents(c.cents), 512);

        const double ratio = std::exp2(c.cents / 1200.0);
        // Checking the third harmonic as well shows that partials move by a common ratio and not
        // by a common offset in Hz.
        for (int harmonic : {1, 3})
        {
            const double expected = c.f0 * harmonic * ratio;
            const double measuredHz =
                tonetest::peakFrequency(output.data() + settle, measured, c.sampleRate, expected, 40.0);
            EXPECT_NEAR(tonetest::centsBetween(measuredHz, expected), 0.0, 1.0) << "harmonic " << harmonic;
        }
        // The level is taken over the same window as the input's and must match it within 1 dB.
        EXPECT_NEAR(levelDb(output, settle, measured), levelDb(input, settle, measured), 1.0);
    }
}

// Partials keep their level whatever the shifter heard before, here silence
// (which leaves every bin's phase accumulator somewhere else), across
// fundamentals, rates and detunes. The level moves less than in the cases
// above only where a partial's lobe straddles a crowded or skipped target bin.
TEST(PitchShifterFFT, LevelHoldsAfterSilenceAcrossFundamentals)
{
    double sumOfErrors = 0.0;
    int count = 0;
    for (double sampleRate : {44100.0, 48000.0})
        for (double f0 = 110.0; f0 < 900.0; f0 *= 1.13)
            for (double cents : {-100.0, -50.0, -5.0, 5.0, 50.0, 100.0})
            {
                SCOPED_TRACE(testing::Message() << sampleRate << " Hz, f0 " << f0 << ", " << cents << " cents");
                auto input = tonetest::steadyTone(sampleRate, 30000, f0);
                // Silence for the first 6000 samples leaves the shifter in a different state when
                // the tone starts, and measuring from 12000 stays well clear of that onset plus
                // the latency.
                std::fill(input.begin(), input.begin() + 6000, 0.0f);
                const auto output = shifted(input, sampleRate, factorFromCents(cents), 512);
                const double error = levelDb(output, 12000, 16000) - levelDb(input, 12000, 16000);
                EXPECT_NEAR(error, 0.0, 1.5);
                sumOfErrors += std::fabs(error);
                ++count;
            }
    // The mean absolute error must be below 0.4 dB, tighter than the 1.5 dB allowed in any single
    // case.
    EXPECT_LT(sumOfErrors / count, 0.4);
}

// Factor 1 maps every bin onto itself: the input comes back one FFT length late.
TEST(PitchShifterFFT, FactorOneReturnsTheInputOneFftLengthLate)
{
    for (double sampleRate : {22050.0, 48000.0, 192000.0})
    {
        SCOPED_TRACE(sampleRate);
        const auto input = whiteNoise(20000, 3);
        // The block size of 300 is deliberately not a multiple of the frame step, so frames
        // straddle calls.
        const auto output = shifted(input, sampleRate, 1.0f, 300);
        double errorEnergy = 0.0, signalEnergy = 0.0;
        for (size_t n = 0; n < input.size(); ++n)
        {
            // The first kLatency output samples are expected to be zero, because nothing has come
            // through yet.
            const double expected = n >= size_t(kLatency) ? input[n - kLatency] : 0.0;
            errorEnergy += (output[n] - expected) * (output[n] - expected);
            signalEnergy += expected * expected;
        }
        // The error energy must sit at least 50 dB below the energy of the delayed input.
        EXPECT_LT(10.0 * std::log10(errorEnergy / signalEnergy), -50.0);
    }
}

// The lag holds for every factor: a tone that starts at sample s reaches half
// its level within a hop of s + 1024.
TEST(PitchShifterFFT, ShiftedOnsetArrivesOneFftLengthLate)
{
    constexpr double rate = 48000.0;
    constexpr size_t onset = 5000;
    for (double cents : {-100.0, -5.0, 0.0, 50.0, 100.0})
    {
        SCOPED_TRACE(cents);
        auto input = tonetest::steadyTone(rate, 20000, 300.0);
        std::fill(input.begin(), input.begin() + onset, 0.0f);
        const auto output = shifted(input, rate, factorFromCents(cents), 128);

        // Level over 64-sample windows; the steady level from well after the onset.
        const auto windowRms = [&](size_t start) { return tonetest::rms(output.data() + start, 64); };
        // The steady level is taken from sample 12000, long after the onset plus the latency.
        const double steady = tonetest::rms(output.data() + 12000, 4096);
        // Arrival is the centre of the first 64-sample window above half the steady level, and
        // with an onset at 5000 it must fall within 256 of 6024.
        size_t arrival = 0;
        for (size_t start = 0; start + 64 < output.size(); ++start)
            if (windowRms(start) > 0.5 * steady)
            {
                arrival = start + 32;
                break;
            }
        EXPECT_NEAR(double(arrival), double(onset + kLatency), 256.0);
    }
}

// Frames are cut every 256 samples counted across calls, so the block size
// changes nothing, down to single samples.
TEST(PitchShifterFFT, OutputIsIndependentOfTheBlockSize)
{
    const auto input = tonetest::steadyTone(44100.0, 12000, 207.0);
    const float factor = factorFromCents(-37.0);
    // The reference run uses blocks of 256, the frame step, and every other block size must match
    // it bit for bit.
    const auto reference = shifted(input, 44100.0, factor, 256);
    for (int blockSize : {1, 7, 100, 255, 257, 1000, 8192})
    {
        SCOPED_TRACE(blockSize);
        const auto output = shifted(input, 44100.0, factor, blockSize);
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_EQ(output[n], reference[n]) << n;
    }
}

// Source bins whose target reaches the Nyquist bin are dropped, not wrapped.
TEST(PitchShifterFFT, ComponentsShiftedPastNyquistAreDropped)
{
    constexpr double rate = 48000.0;
    std::vector<float> input(32768);
    for (size_t n = 0; n < input.size(); ++n)
        input[n] = 0.5f * float(std::sin(2.0 * M_PI * 23500.0 * double(n) / rate));
    const auto output = shifted(input, rate, factorFromCents(100.0), 512);
    EXPECT_LT(levelDb(output, 8192, 16384), levelDb(input, 8192, 16384) - 60.0);

    // The same tone shifted down stays.
    const auto down = shifted(input, rate, factorFromCents(-100.0), 512);
    EXPECT_NEAR(levelDb(down, 8192, 16384), levelDb(input, 8192, 16384), 1.0);
}

TEST(PitchShifterFFT, ResetSilencesTheHistoryAndRecoversFromNonFiniteInput)
{
    constexpr double rate = 48000.0;
    // The finite 0.25 run serves as a control, so the same checks are seen to hold after ordinary
    // input too.
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 0.25f})
    {
        SCOPED_TRACE(bad);
        PitchShifterFFT shifter;
        shifter.prepare(rate);
        shifter.reset();
        std::vector<float> poison(3000, bad);
        shifter.process(poison.data(), int(poison.size()), factorFromCents(30.0));

        // After reset even poisoned history must give exactly zero output on silence, which shows
        // that no state survives.
        shifter.reset();
        std::vector<float> silence(4096, 0.0f);
        shifter.process(silence.data(), int(silence.size()), factorFromCents(30.0));
        for (float v : silence)
            ASSERT_EQ(v, 0.0f);

        // The tone continues on the same shifter without another reset, and its level is checked
        // from sample 8192 on.
        auto tone = tonetest::steadyTone(rate, 24000, 250.0);
        const auto input = tone;
        shifter.process(tone.data(), int(tone.size()), factorFromCents(30.0));
        for (float v : tone)
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(levelDb(tone, 8192, 12000), levelDb(input, 8192, 12000), 1.0);
    }
}

TEST(PitchShifterFFT, BadFactorsCountAsOne)
{
    const auto input = whiteNoise(6000, 9);
    const auto reference = shifted(input, 48000.0, 1.0f, 512);
    // Zero, negative, NaN and infinite factors must all give output identical to a factor of 1.
    for (float factor : {0.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
    {
        SCOPED_TRACE(factor);
        EXPECT_EQ(shifted(input, 48000.0, factor, 512), reference);
    }
}

TEST(PitchShifterFFT, NoAllocationWhileProcessing)
{
    PitchShifterFFT shifter;
    shifter.prepare(44100.0);
    shifter.reset();
    auto x = whiteNoise(8192, 4);
    // Only allocations made after this point count, so several block sizes and a reset between
    // calls must all run without allocating.
    testsupport::AllocationCounter counter;
    for (int n : {1, 255, 256, 1000, 4096})
        shifter.process(x.data(), n, factorFromCents(-80.0));
    shifter.reset();
    shifter.process(x.data(), 8192, factorFromCents(100.0));
    EXPECT_EQ(counter.count(), 0u);
}
