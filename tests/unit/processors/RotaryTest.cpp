// The rotary speaker: the rate and depth of its level, filter and delay
// modulation measured on the output, the phase offsets between them and
// between the channels, the dry/wet mix and the wet path's low and high cut.

#include "ParameterTable.h"
#include "ProcessorTestRig.h"

#include "PlaybackEngine/DspProcessors/RotaryProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

using namespace processortest;
using tessera::dspprocessors::RotaryProcessor;
using P = RotaryProcessor;

namespace
{
constexpr double kRate = 48000.0;

// Every modulation off, wet only at 0 dB: the wet path passes the input as it is.
const std::vector<std::pair<int, float>> kStill = {
    {P::paramVolumeAmount, 0.0f}, {P::paramFilterAmount, 0.0f}, {P::paramPitchAmount, 0.0f}};

std::vector<std::pair<int, float>> with(std::vector<std::pair<int, float>> settings,
                                        std::initializer_list<std::pair<int, float>> more)
{
    settings.insert(settings.end(), more);
    return settings;
}

// Amplitude of a steady carrier per window of `window` samples (a whole
// number of its periods): sqrt(2) times the window's RMS.
std::vector<double> envelope(const std::vector<float>& y, int window)
{
    std::vector<double> e;
    for (int start = 0; start + window <= int(y.size()); start += window)
        e.push_back(std::sqrt(2.0) * rms(y, start, start + window));
    return e;
}

// Phase in degrees of the component at `hz` of a series sampled every
// `step` samples, over [first, first + count).
double phaseDegreesAt(const std::vector<double>& series, int first, int count, double hz, double step)
{
    std::complex<double> sum = 0.0;
    for (int m = first; m < first + count; ++m)
        sum += series[size_t(m)] * std::polar(1.0, -2.0 * M_PI * hz * m * step / kRate);
    return std::arg(sum) * 180.0 / M_PI;
}

double wrapDegrees(double d)
{
    return d - 360.0 * std::floor((d + 180.0) / 360.0);
}

// Rate of a periodic series from its upward crossings of its mean, with
// linear interpolation between samples.
double crossingRateHz(const std::vector<double>& series, double step)
{
    double mean = 0.0;
    for (double v : series)
        mean += v / double(series.size());
    std::vector<double> crossings;
    for (size_t m = 1; m < series.size(); ++m)
        if (series[m - 1] < mean && series[m] >= mean)
            crossings.push_back(double(m - 1) + (mean - series[m - 1]) / (series[m] - series[m - 1]));
    if (crossings.size() < 2)
        return 0.0;
    return double(crossings.size() - 1) / ((crossings.back() - crossings.front()) * step / kRate);
}

Audio process(const std::vector<std::pair<int, float>>& settings, const Audio& input, int channels = 1)
{
    Owned rotary("Rotary", channels, kRate, settings);
    Audio audio = input;
    processInBlocks(*rotary.get(), audio, 512);
    return audio;
}

// The delay of the wet signal in samples, per sample, from a quadrature pair
// (cosine left, sine right) at `hz`: the phase the pair lost.
std::vector<double> delayFromQuadrature(const Audio& out, double hz)
{
    const double w = 2.0 * M_PI * hz / kRate;
    std::vector<double> delay(out[0].size());
    for (size_t n = 0; n < delay.size(); ++n)
    {
        double lost = w * double(n) - std::atan2(out[1][n], out[0][n]);
        lost -= 2.0 * M_PI * std::floor(lost / (2.0 * M_PI));
        delay[n] = lost / w;
    }
    return delay;
}

Audio quadrature(int length, double hz)
{
    return {sine(length, hz, kRate, 0.5f, M_PI / 2.0), sine(length, hz, kRate, 0.5f)};
}
} // namespace

TEST(RotaryParameters, TableAndRegistration)
{
    Owned rotary("rotary", 2, kRate);
    ASSERT_NE(dynamic_cast<RotaryProcessor*>(rotary.get()), nullptr);
    expectParameterTable(*rotary.get(), {{"DryLevel", -60, 20, -60, 0},
                                         {"WetLevel", -60, 20, 0, 0},
                                         {"Frequency", 0.5f, 25, 6, 2},
                                         {"VolumeAmount", 0, 100, 25, 0},
                                         {"VolumePhase", 0, 360, 0, 0},
                                         {"FilterAmount", 0, 100, 10, 0},
                                         {"FilterPhase", 0, 360, 0, 0},
                                         {"PitchAmount", 0, 100, 0, 0},
                                         {"PitchPhase", 0, 360, 0, 0},
                                         {"StereoPhase", 0, 360, 0, 0},
                                         {"WetLowCut", 10, 25000, 10, 2},
                                         {"WetHighCut", 10, 25000, 25000, 2}});
    EXPECT_EQ(rotary.latency(), 0);
}

// The level swings between 1 and 1 - VolumeAmount at the rotation rate.
TEST(RotaryModulation, LevelSwingsByTheVolumeAmountAtTheRate)
{
    for (float rate : {0.5f, 6.0f, 25.0f})
        for (float amount : {25.0f, 50.0f, 100.0f})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz, " << amount << " %");
            const int length = int(std::max(4.0 / rate, 1.0) * kRate);
            const auto out = process(with(kStill, {{P::paramFrequency, rate}, {P::paramVolumeAmount, amount}}),
                                     {sine(length, 1500.0, kRate, 0.5f)});
            const auto e = envelope(out[0], 32);
            const double top = *std::max_element(e.begin(), e.end());
            const double bottom = *std::min_element(e.begin(), e.end());
            EXPECT_NEAR(top, 0.5, 0.01);
            EXPECT_NEAR(bottom, 0.5 * (1.0 - 0.01 * amount), 0.01);
            EXPECT_NEAR(crossingRateHz(e, 32.0), rate, 0.005 * rate);
        }
}

// The low-pass sweeps from its lowest cutoff (24000 - 23990 k, k =
// (FilterAmount / 100)^0.1) to 24 kHz: a tone at the lowest cutoff dips by
// 3 dB, a tone far below it hardly moves.
TEST(RotaryModulation, FilterSweepsFromItsLowestCutoffTo24kHz)
{
    struct Case
    {
        float amount;
        double toneHz;
        double bottom; // relative level at the lowest cutoff
    };
    const double lowest10 = 24000.0 - 23990.0 * std::pow(0.1, 0.1); // about 4944 Hz
    const Case cases[] = {
        {10.0f, 4800.0, 1.0 / std::sqrt(1.0 + std::pow(4800.0 / lowest10, 2.0))},
        {10.0f, 300.0, 1.0 / std::sqrt(1.0 + std::pow(300.0 / lowest10, 2.0))},
        {100.0f, 1500.0, 10.0 / 1500.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.amount << " %, " << c.toneHz << " Hz");
        const auto out =
            process(with(kStill, {{P::paramFilterAmount, c.amount}}), {sine(int(kRate), c.toneHz, kRate, 0.5f)});
        const int window = int(kRate / 300.0); // whole periods of every tone here
        const auto e = envelope(out[0], window);
        const double top = *std::max_element(e.begin() + 2, e.end());
        const double bottom = *std::min_element(e.begin() + 2, e.end());
        EXPECT_NEAR(bottom / 0.5, c.bottom, 0.03);
        EXPECT_GT(top / 0.5, 0.95);
        EXPECT_NEAR(crossingRateHz(e, window), 6.0, 0.1);
    }
}

// "PitchAmount" 100 swings the delay between 4 and 484 samples at 48 kHz. The
// delay glides over 50 ms towards targets refreshed every 32 samples, so a
// fast rotation swings it less: a one-pole smoother of 50 ms.
TEST(RotaryModulation, DelaySwingsByThePitchAmountThroughItsGlide)
{
    const double carrier = 40.0; // a period of 1200 samples holds the whole swing
    struct Case
    {
        float rate, amount;
    };
    for (const Case c : {Case{0.5f, 100.0f}, Case{0.5f, 50.0f}, Case{6.0f, 100.0f}})
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.amount << " %");
        const int length = int(std::max(4.0 / c.rate, 1.0) * kRate);
        const auto out = process(with(kStill, {{P::paramFrequency, c.rate}, {P::paramPitchAmount, c.amount}}),
                                 quadrature(length, carrier), 2);
        const auto delay = delayFromQuadrature(out, carrier);
        const auto settled = std::vector<double>(delay.begin() + length / 2, delay.end());
        const double swing = 0.01 * c.amount * 0.01 * kRate; // 480 samples at 100 %
        // The smoother's gain at the rotation rate, 32-sample steps moving 32/2400 of the way.
        const double a = 32.0 / (0.05 * kRate), wT = 2.0 * M_PI * c.rate * 32.0 / kRate;
        const double smoothing = a / std::abs(1.0 - (1.0 - a) * std::polar(1.0, -wT));
        const double centre = 4.0 + 0.5 * swing;
        EXPECT_NEAR(*std::max_element(settled.begin(), settled.end()), centre + 0.5 * swing * smoothing, 0.02 * swing);
        EXPECT_NEAR(*std::min_element(settled.begin(), settled.end()), centre - 0.5 * swing * smoothing, 0.02 * swing);
        EXPECT_NEAR(crossingRateHz(settled, 1.0), c.rate, 0.01 * c.rate);
    }
}

// Each modulation's phase parameter, and the second channel's "StereoPhase",
// move that modulation ahead by as many degrees.
TEST(RotaryModulation, PhaseParametersShiftTheirModulation)
{
    enum Measured
    {
        level,
        delay
    };
    struct Case
    {
        int parameter;
        float degrees;
        Measured measured;
        int channel;
    };
    const Case cases[] = {
        {P::paramVolumePhase, 90.0f, level, 0},  {P::paramVolumePhase, 200.0f, level, 0},
        {P::paramFilterPhase, 120.0f, level, 0}, {P::paramPitchPhase, 270.0f, delay, 0},
        {P::paramStereoPhase, 90.0f, level, 1},  {P::paramStereoPhase, 180.0f, level, 1},
        {P::paramStereoPhase, 300.0f, level, 1},
    };
    const float rate = 4.0f;
    const int length = int(kRate); // four rotations
    const auto measure = [&](const Case& c, float degrees)
    {
        auto settings = with({}, {{P::paramFrequency, rate}, {c.parameter, degrees}});
        if (c.measured == delay)
            settings = with(settings,
                            {{P::paramVolumeAmount, 0.0f}, {P::paramFilterAmount, 0.0f}, {P::paramPitchAmount, 60.0f}});
        else if (c.parameter == P::paramFilterPhase)
            settings = with(settings, {{P::paramVolumeAmount, 0.0f}, {P::paramFilterAmount, 60.0f}});
        else
            settings = with(settings, {{P::paramVolumeAmount, 80.0f}, {P::paramFilterAmount, 0.0f}});
        if (c.measured == delay)
        {
            const auto out = process(settings, quadrature(length, 40.0), 2);
            std::vector<double> d = delayFromQuadrature(out, 40.0);
            return phaseDegreesAt(d, int(kRate / rate), int(2 * kRate / rate), rate, 1.0);
        }
        const auto tone = sine(length, 1500.0, kRate, 0.5f);
        const auto out = process(settings, {tone, tone}, 2);
        const auto e = envelope(out[size_t(c.channel)], 32);
        return phaseDegreesAt(e, int(kRate / rate / 32), int(2 * kRate / rate / 32), rate, 32.0);
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "parameter " << c.parameter << " at " << c.degrees);
        const double shift = wrapDegrees(measure(c, c.degrees) - measure(c, 0.0f));
        EXPECT_NEAR(wrapDegrees(shift - c.degrees), 0.0, 3.0);
    }
}

// The oscillator keeps turning through a reset: playback resumes the rotation.
TEST(RotaryModulation, ResetKeepsTheRotationPhase)
{
    const auto settings = with(kStill, {{P::paramFrequency, 2.0f}, {P::paramVolumeAmount, 100.0f}});
    Owned rotary("Rotary", 1, kRate, settings);
    Audio first{sine(int(0.3 * kRate) / 32 * 32, 1500.0, kRate, 0.5f)};
    processInBlocks(*rotary.get(), first, 512);
    rotary->reset();
    Audio second{sine(int(kRate), 1500.0, kRate, 0.5f)};
    processInBlocks(*rotary.get(), second, 512);

    const auto fresh = process(settings, {sine(int(kRate), 1500.0, kRate, 0.5f)});
    const double lead = wrapDegrees(phaseDegreesAt(envelope(second[0], 32), 0, int(kRate / 2 / 32), 2.0, 32.0) -
                                    phaseDegreesAt(envelope(fresh[0], 32), 0, int(kRate / 2 / 32), 2.0, 32.0));
    EXPECT_NEAR(wrapDegrees(lead - 360.0 * 2.0 * double(first[0].size()) / kRate), 0.0, 3.0);
}

// With every modulation off the output is dry gain plus wet gain times the input.
TEST(RotaryMix, DryAndWetLevelsAdd)
{
    struct Case
    {
        float dryDb, wetDb;
        double gain;
    };
    const Case cases[] = {
        {-60, 0, 1.0},
        {0, -60, 1.0},
        {0, 0, 2.0},
        {-6, -12, std::pow(10.0, -0.3) + std::pow(10.0, -0.6)},
        {-60, -60, 0.0},
        {20, -60, 10.0},
        {-59.5f, -60, std::pow(10.0, -59.5 / 20.0)},
    };
    const auto x = noise(8192, 0.25f, 9);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "dry " << c.dryDb << " dB, wet " << c.wetDb << " dB");
        for (int channels : {1, 2})
        {
            const auto out = process(with(kStill, {{P::paramDryLevel, c.dryDb}, {P::paramWetLevel, c.wetDb}}),
                                     Audio(size_t(channels), x), channels);
            for (int ch = 0; ch < channels; ++ch)
                for (size_t n = 0; n < x.size(); ++n)
                    ASSERT_NEAR(out[size_t(ch)][n], c.gain * x[n], 1e-6 * (1.0 + c.gain)) << ch << " " << n;
        }
    }
}

// The wet path's low cut and high cut are first-order filters; at the ends of
// their ranges they are out of the path altogether.
TEST(RotaryMix, WetLowAndHighCutsShapeTheWetPath)
{
    struct Case
    {
        bool lowCut;
        float cutoff;
        double rate;
    };
    const Case cases[] = {{true, 200.0f, 48000.0},
                          {true, 1000.0f, 44100.0},
                          {false, 1000.0f, 48000.0},
                          {false, 5000.0f, 96000.0},
                          {true, 3000.0f, 192000.0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.lowCut ? "low cut " : "high cut ") << c.cutoff << " Hz at " << c.rate);
        Owned rotary("Rotary", 1, c.rate,
                     with(kStill, {{c.lowCut ? P::paramWetLowCut : P::paramWetHighCut, c.cutoff}}));
        Audio impulse{std::vector<float>(size_t(c.rate / 2), 0.0f)};
        impulse[0][0] = 1.0f;
        processInBlocks(*rotary.get(), impulse, 512);
        for (double ratio : {0.25, 1.0, 4.0})
        {
            const double f = c.cutoff * ratio;
            const double x = c.lowCut ? c.cutoff / f : f / c.cutoff;
            EXPECT_NEAR(responseDb(impulse[0], f, c.rate), -10.0 * std::log10(1.0 + x * x), 0.5) << f << " Hz";
        }
    }

    // At their range ends neither filter runs: the wet path returns the input bit for bit.
    const auto x = noise(8192, 0.5f, 12);
    EXPECT_EQ(process(with(kStill, {{P::paramWetLowCut, 10.0f}, {P::paramWetHighCut, 25000.0f}}), {x})[0], x);
    EXPECT_NE(process(with(kStill, {{P::paramWetLowCut, 10.5f}}), {x})[0], x);
    EXPECT_NE(process(with(kStill, {{P::paramWetHighCut, 24000.0f}}), {x})[0], x);
}
