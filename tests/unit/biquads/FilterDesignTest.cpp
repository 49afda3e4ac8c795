/*
 * Checks coefficient designs against closed-form responses evaluated by response(), which turns a
 * Coeffs set into H(e^jw) in double. For createBandShelfMatched it checks: unity throughout at
 * gain 1, 0 dB at DC, the exact requested gain at the centre, closeness to the analog peaking
 * prototype well below Nyquist, and, through a DF1Processor impulse response, that a running
 * section delivers the design. The crossover low-, high- and all-pass designs are compared in
 * magnitude with second-order Butterworth sections mapped by the bilinear transform, and the
 * all-pass also in phase.
 */
#include "BiquadTestHelpers.h"

#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/MultiBandSplitters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

using namespace tessera::audio;
using namespace tessera::audio::IirBiquadFilter;
using biquadtest::pi;
using biquadtest::response;
using biquadtest::toDb;

namespace
{

// One band-shelf design. Where gainDb is used it is turned into a linear gain with 10^(dB/20).
struct ShelfCase
{
    double freqHz;
    double q;
    double gainDb;
    double sampleRate;
};

// Cases mix boost and cut, q from 0.3 to 10, and three sample rates, with centres well below, near
// and above Nyquist.
const ShelfCase shelfCases[] = {
    {100, 0.7, 6, 48000},  {1000, 0.3, -12, 48000},   {1000, 4, 18, 48000}, {3500, 1, -24, 44100},
    {8000, 10, 12, 96000}, {15000, 0.707, -6, 48000}, {21000, 2, 9, 44100}, {23000, 4, -12, 48000},
    {30000, 1, 6, 44100}, // above Nyquist: the centre is clamped to Nyquist
};

// The continuous-time peaking section the design starts from: unity at DC and
// infinity, `gain` at the centre, bandwidth from q.
double analogPeakMagnitude(double freqHz, double centreHz, double q, double gain)
{
    // Frequency is normalised to the centre. At f = fc, s^2 + 1 vanishes and the ratio is (a/q) /
    // (1/(a q)) = a^2 = gain; at DC the ratio is 1.
    const std::complex<double> s(0.0, freqHz / centreHz);
    const double a = std::sqrt(gain);
    return std::abs((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0));
}

} // namespace

TEST(BandShelfMatchedTest, UnityGainGivesANumeratorEqualToTheDenominator)
{
    for (const auto& c : shelfCases)
    {
        SCOPED_TRACE(testing::Message() << c.freqHz << " Hz, q " << c.q << ", " << c.sampleRate << " Hz");
        const auto k = createBandShelfMatched(c.freqHz, c.q, 1.0, c.sampleRate);
        EXPECT_NEAR(k.b0, 1.0, 1e-9);
        EXPECT_NEAR(k.b1, k.a1, 1e-9);
        EXPECT_NEAR(k.b2, k.a2, 1e-9);
        for (double f : {20.0, 1000.0, c.freqHz, 0.45 * c.sampleRate})
            EXPECT_NEAR(toDb(std::abs(response(k, f, c.sampleRate))), 0.0, 1e-6) << f << " Hz";
    }
}

TEST(BandShelfMatchedTest, UnityAtDcAndExactGainAtTheCentreWhereTheResponsePeaks)
{
    for (const auto& c : shelfCases)
    {
        SCOPED_TRACE(testing::Message() << c.freqHz << " Hz, q " << c.q << ", " << c.gainDb << " dB");
        // 6 dB gives about 1.995 and -12 dB about 0.251.
        const double gain = std::pow(10.0, c.gainDb * 0.05);
        const auto k = createBandShelfMatched(c.freqHz, c.q, gain, c.sampleRate);
        for (double v : {k.a1, k.a2, k.b0, k.b1, k.b2})
            ASSERT_TRUE(std::isfinite(v));
        // a2 is the product of the two poles, so |a2| < 1 is necessary for both poles to lie
        // inside the unit circle.
        EXPECT_LT(std::abs(k.a2), 1.0) << "poles inside the unit circle";

        // For example, 30000 Hz at 44100 Hz becomes 22050 Hz, the frequency where the design must
        // reach the requested gain.
        const double centre = std::min(c.freqHz, 0.5 * c.sampleRate);
        const double atCentre = toDb(std::abs(response(k, centre, c.sampleRate)));
        EXPECT_NEAR(toDb(std::abs(response(k, 0.0, c.sampleRate))), 0.0, 1e-6);
        EXPECT_NEAR(atCentre, c.gainDb, 1e-6);
        // The centre is the extremum: either side lies nearer to 0 dB.
        for (double f : {centre / 1.01, std::min(centre * 1.01, 0.5 * c.sampleRate)})
        {
            // When the centre sits at Nyquist, the upper probe clamps onto the centre itself, so
            // only the lower probe is checked.
            if (f == centre)
                continue;
            const double db = toDb(std::abs(response(k, f, c.sampleRate)));
            EXPECT_LT(std::abs(db), std::abs(atCentre)) << f << " Hz";
        }
    }
}

// Far below Nyquist the digital section follows the analog peak closely.
TEST(BandShelfMatchedTest, FollowsTheAnalogPeakWellBelowNyquist)
{
    struct Probe
    {
        double freqHz, q, gainDb, probeHz;
    };
    // All cases run at 48 kHz with centres of at most 1 kHz. The 5000 Hz probe is a decade above
    // its 500 Hz centre.
    const Probe probes[] = {
        {100, 0.7, 6, 50},  {100, 0.7, 6, 200},  {1000, 0.3, -12, 250}, {1000, 0.3, -12, 2000},
        {1000, 4, 18, 900}, {1000, 4, 18, 1100}, {500, 2, -18, 400},    {500, 2, -18, 5000},
    };
    for (const auto& p : probes)
    {
        const double gain = std::pow(10.0, p.gainDb * 0.05);
        const auto k = createBandShelfMatched(p.freqHz, p.q, gain, 48000.0);
        // The analog response is taken at the probe frequency without pre-warping, so the 0.01 dB
        // match relies on the warping being small this far below Nyquist.
        const double expected = toDb(analogPeakMagnitude(p.probeHz, p.freqHz, p.q, gain));
        EXPECT_NEAR(toDb(std::abs(response(k, p.probeHz, 48000.0))), expected, 0.01)
            << p.freqHz << " Hz centre, probe " << p.probeHz << " Hz";
    }
}

// What a listener hears: the impulse response of a section running the design
// has the gain of the design, which also pins the sign convention of a1 and a2.
TEST(BandShelfMatchedTest, ProcessedImpulseResponseHasTheDesignedGain)
{
    const double fs = 48000.0;
    DF1Processor<double> section;
    const auto k = createBandShelfMatched(1000.0, 2.0, std::pow(10.0, 12.0 * 0.05), fs);
    // retarget then reset puts the design in place at once, with no 32-sample glide inside the
    // impulse response.
    section.retarget(k);
    section.reset();

    std::vector<float> x(8192, 0.f);
    x[0] = 1.f;
    float* ch[1] = {x.data()};
    section.process(ch, 1, 8192);
    // Widened to double for measuredResponse.
    const std::vector<double> ir(x.begin(), x.end());

    for (double f : {50.0, 500.0, 1000.0, 2000.0, 10000.0})
        EXPECT_NEAR(toDb(std::abs(biquadtest::measuredResponse(ir, f, fs))), toDb(std::abs(response(k, f, fs))), 1e-4)
            << f << " Hz";
    // This is the 12 dB boost requested at the 1000 Hz centre.
    EXPECT_NEAR(toDb(std::abs(biquadtest::measuredResponse(ir, 1000.0, fs))), 12.0, 1e-4);
}

namespace
{
// Second-order Butterworth sections by the bilinear transform: the digital
// response equals the analog one at the pre-warped frequency.
double warped(double f, double fc, double fs)
{
    // Ratio of the pre-warped frequencies: 1 at the corner, growing without bound toward Nyquist.
    return std::tan(pi * f / fs) / std::tan(pi * fc / fs);
}
double butterLowPassDb(double f, double fc, double fs)
{
    const double w = warped(f, fc, fs);
    // The Butterworth power response is 1 / (1 + w^4), hence 10 log10; w = 1 gives -3.0103 dB.
    return 10.0 * std::log10(1.0 / (1.0 + std::pow(w, 4)));
}
double butterHighPassDb(double f, double fc, double fs)
{
    const double w = warped(f, fc, fs);
    // The complementary power w^4 / (1 + w^4); low and high powers add to 1 at every frequency.
    return 10.0 * std::log10(std::pow(w, 4) / (1.0 + std::pow(w, 4)));
}
// Phase of the all-pass (1 - sqrt2 s + s^2) / (1 + sqrt2 s + s^2): 0 at DC, -pi at the corner.
double allPassPhase(double f, double fc, double fs)
{
    const double w = warped(f, fc, fs);
    // w = 1 gives -2 atan2(sqrt2, 0) = -pi, and w = 0 gives 0.
    return -2.0 * std::atan2(std::sqrt(2.0) * w, 1.0 - w * w);
}
double wrapPhase(double p)
{
    // Maps into [-pi, pi], so phases that differ by a whole turn compare as equal.
    return std::remainder(p, 2.0 * pi);
}
} // namespace

TEST(CrossoverDesignTest, LowAndHighPassMatchTheButterworthResponse)
{
    struct Case
    {
        const char* name;
        // std::function holds either design function; both take the corner and the rate as float.
        std::function<Coeffs<float>(float, float)> design;
        double (*expectedDb)(double, double, double);
        double fc, fs, probe;
    };
    // Single-precision coefficients of low corners are good to about 0.001 dB.
    const Case cases[] = {
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 120, 48000, 20},
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 120, 48000, 120},
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 120, 48000, 1000},
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 1500, 48000, 750},
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 1500, 48000, 1500},
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 10000, 44100, 10000},
        {"low-pass", designCrossoverLowPass, butterLowPassDb, 10000, 44100, 20000},
        {"high-pass", designCrossoverHighPass, butterHighPassDb, 120, 48000, 30},
        {"high-pass", designCrossoverHighPass, butterHighPassDb, 120, 48000, 120},
        {"high-pass", designCrossoverHighPass, butterHighPassDb, 120, 48000, 10000},
        {"high-pass", designCrossoverHighPass, butterHighPassDb, 5000, 96000, 2500},
        {"high-pass", designCrossoverHighPass, butterHighPassDb, 5000, 96000, 5000},
        {"high-pass", designCrossoverHighPass, butterHighPassDb, 10000, 44100, 20000},
    };
    for (const auto& c : cases)
    {
        // Coefficients are designed in float, while response evaluates them in double.
        const auto k = c.design(float(c.fc), float(c.fs));
        const double expected = c.expectedDb(c.probe, c.fc, c.fs);
        EXPECT_NEAR(toDb(std::abs(response(k, c.probe, c.fs))), expected, 0.005)
            << c.name << " at " << c.fc << " Hz, probe " << c.probe << " Hz, rate " << c.fs;
    }
    // Contract of the crossover: each section is 3 dB down at its corner, so a
    // Linkwitz-Riley pair (two sections) is 6 dB down there.
    EXPECT_NEAR(toDb(std::abs(response(designCrossoverLowPass(1500.f, 48000.f), 1500.0, 48000.0))), -3.0103, 0.001);
    EXPECT_NEAR(toDb(std::abs(response(designCrossoverHighPass(1500.f, 48000.f), 1500.0, 48000.0))), -3.0103, 0.001);
}

TEST(CrossoverDesignTest, AllPassIsFlatWithTheButterworthPhase)
{
    struct Case
    {
        double fc, fs, probe;
    };
    // The probes reach well above the corner, up to 40 kHz at 96 kHz, where the bilinear warping
    // is strong.
    const Case cases[] = {{120, 48000, 20},     {120, 48000, 120},     {120, 48000, 1000},  {5000, 48000, 5000},
                          {5000, 48000, 15000}, {10000, 44100, 10000}, {10000, 96000, 300}, {10000, 96000, 40000}};
    for (const auto& c : cases)
    {
        const auto k = designCrossoverAllPass(float(c.fc), float(c.fs));
        const auto h = response(k, c.probe, c.fs);
        SCOPED_TRACE(testing::Message() << c.fc << " Hz, probe " << c.probe << " Hz, rate " << c.fs);
        EXPECT_NEAR(toDb(std::abs(h)), 0.0, 0.001);
        EXPECT_NEAR(wrapPhase(std::arg(h) - allPassPhase(c.probe, c.fc, c.fs)), 0.0, 1e-3);
    }
    const auto k = designCrossoverAllPass(3000.f, 48000.f);
    // b2 = 1, b0 = a2 and b1 = a1 make the numerator the reversed denominator, which gives unit
    // magnitude at every frequency.
    EXPECT_NEAR(k.b2, 1.f, 1e-6f);
    EXPECT_EQ(k.b0, k.a2);
    EXPECT_EQ(k.b1, k.a1);
}
