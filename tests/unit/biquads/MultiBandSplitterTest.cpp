/*
 * Tests MultiBandSplitter5, which splits a stereo block into five bands at four crossover
 * frequencies and writes the left channel of band b to output 2b and the right to output 2b + 1.
 * Setup calls configure, then setCrossoverFreq for each crossover, then reset. Band impulse
 * responses, processed in blocks of 1024, are compared with products of Linkwitz-Riley magnitudes
 * and are also summed to check for a flat total. Other tests read cascades through getCascade to
 * see which ones each crossover redesigns and that they glide. The rest check assertion reports
 * for out-of-order crossovers, bad setup calls and bad buffers, and that processing and redesign
 * allocate nothing.
 */
#include "BiquadTestHelpers.h"

#include "AllocationCounter.h"
#include "Utils/DSP/MultiBandSplitters.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>
#include <vector>

using namespace tessera::audio;
using biquadtest::AssertionReports;
using biquadtest::failedCheck;
using biquadtest::measuredResponse;
using biquadtest::pi;
using biquadtest::toDb;

namespace
{

constexpr float rate = 48000.f;

// configure comes first because crossovers set before it are only stored. The final reset makes
// the cascades take their designs at once instead of gliding.
void setUp(MultiBandSplitter5& splitter, float samplerate, const std::array<float, 4>& xovers)
{
    splitter.configure(samplerate);
    for (unsigned i = 0; i < 4; ++i)
        splitter.setCrossoverFreq(i, xovers[i]);
    splitter.reset();
}

// Stereo buffers for one call: two inputs and ten outputs.
struct Buffers
{
    // Outputs start zeroed so that a skipped write stays visible.
    explicit Buffers(size_t n) : left(n, 0.f), right(n, 0.f)
    {
        for (auto& b : bands)
            b.assign(n, 0.f);
    }
    std::vector<float> left, right;
    std::array<std::vector<float>, 10> bands;

    // offset and n let one long buffer be fed in pieces. Output 2b is the left and 2b + 1 the
    // right channel of band b, as bandImpulseResponses reads them.
    void run(MultiBandSplitter5& splitter, size_t offset, size_t n)
    {
        const float* in[2] = {left.data() + offset, right.data() + offset};
        float* out[10];
        for (size_t i = 0; i < 10; ++i)
            out[i] = bands[i].data() + offset;
        splitter.processBlockStereo(in, out, static_cast<unsigned>(n));
    }
};

// Impulse responses of the five bands (left channel), processed in blocks of 1024.
std::array<std::vector<double>, 5> bandImpulseResponses(MultiBandSplitter5& splitter, size_t length)
{
    Buffers b(length);
    b.left[0] = 1.f;
    b.right[0] = 1.f;
    for (size_t start = 0; start < length; start += 1024)
        b.run(splitter, start, std::min<size_t>(1024, length - start));
    std::array<std::vector<double>, 5> irs;
    for (size_t band = 0; band < 5; ++band)
    {
        // Both channels get the same impulse, so the two outputs of each band must agree bit for
        // bit.
        EXPECT_EQ(b.bands[2 * band], b.bands[2 * band + 1]) << "both channels of band " << band;
        irs[band].assign(b.bands[2 * band].begin(), b.bands[2 * band].end());
    }
    return irs;
}

// Analytic magnitudes of the Linkwitz-Riley filters (two bilinear Butterworth sections).
double lr4LowPass(double f, double fc, double fs)
{
    const double w = std::tan(pi * f / fs) / std::tan(pi * fc / fs);
    // The Butterworth power response serves as the magnitude, since two equal sections square it.
    // At f = fc it is 0.5, about -6.02 dB, and low plus high is exactly 1 at every frequency.
    return 1.0 / (1.0 + std::pow(w, 4));
}
double lr4HighPass(double f, double fc, double fs)
{
    const double w = std::tan(pi * f / fs) / std::tan(pi * fc / fs);
    return std::pow(w, 4) / (1.0 + std::pow(w, 4));
}
// The all-passes have unit magnitude, so only the splits shape a band.
double expectedBandMagnitude(int band, double f, const std::array<float, 4>& x, double fs)
{
    // Bands 0 and 1 lie below crossover 1 and are separated at crossover 0; bands 2 to 4 lie above
    // it and are separated at crossovers 2 and 3. Example: band 1 at 1500 Hz with the defaults has
    // a high-pass at 120 Hz near 1 and a low-pass at 1500 Hz of 0.5, about -6 dB.
    switch (band)
    {
    case 0: return lr4LowPass(f, x[0], fs) * lr4LowPass(f, x[1], fs);
    case 1: return lr4HighPass(f, x[0], fs) * lr4LowPass(f, x[1], fs);
    case 2: return lr4HighPass(f, x[1], fs) * lr4LowPass(f, x[2], fs);
    case 3: return lr4HighPass(f, x[1], fs) * lr4HighPass(f, x[2], fs) * lr4LowPass(f, x[3], fs);
    default: return lr4HighPass(f, x[1], fs) * lr4HighPass(f, x[2], fs) * lr4HighPass(f, x[3], fs);
    }
}

// These are the values a freshly constructed splitter reports.
const std::array<float, 4> defaultXovers = {120.f, 1500.f, 5000.f, 10000.f};
const std::array<float, 4> otherXovers = {80.f, 800.f, 3000.f, 12000.f};

} // namespace

TEST(MultiBandSplitterTest, FiveBandsSumToAFlatMagnitudeFrom20HzTo20kHz)
{
    struct Case
    {
        std::array<float, 4> xovers;
        double toleranceDb;
    };
    // The sections compute in single precision; the lower the first crossover,
    // the more their rounding shows in the deep bass (about 0.02 dB at 20 Hz
    // with an 80 Hz split, 0.003 dB with the default 120 Hz).
    const Case cases[] = {{defaultXovers, 0.01}, {otherXovers, 0.05}};
    for (const auto& c : cases)
    {
        const auto& x = c.xovers;
        SCOPED_TRACE(testing::Message() << x[0] << ", " << x[1] << ", " << x[2] << ", " << x[3]);
        MultiBandSplitter5 splitter;
        setUp(splitter, rate, x);
        // 32768 samples at 48 kHz, about 0.68 s of response.
        const auto irs = bandImpulseResponses(splitter, 32768);
        // Summing the band responses sample by sample gives the response of the recombined output.
        std::vector<double> sum(irs[0].size(), 0.0);
        for (const auto& ir : irs)
            for (size_t n = 0; n < ir.size(); ++n)
                sum[n] += ir[n];

        double worst = 0.0;
        for (double f : biquadtest::logFrequencies(20.0, 20000.0, 200))
            worst = std::max(worst, std::abs(toDb(std::abs(measuredResponse(sum, f, rate)))));
        EXPECT_LT(worst, c.toleranceDb) << "largest deviation of the band sum in dB";
    }
}

// Each band has the shape of its two splits: checked where the band is not
// far down, at the corners (-6 dB per Linkwitz-Riley split) and in between.
TEST(MultiBandSplitterTest, EachBandHasTheMagnitudeOfItsSplits)
{
    MultiBandSplitter5 splitter;
    setUp(splitter, rate, defaultXovers);
    const auto irs = bandImpulseResponses(splitter, 32768);

    const double probes[] = {30, 120, 400, 1500, 2700, 5000, 7000, 10000, 16000};
    int checked = 0;
    for (int band = 0; band < 5; ++band)
        for (double f : probes)
        {
            const double expectedDb = toDb(expectedBandMagnitude(band, f, defaultXovers, rate));
            if (expectedDb < -30.0)
                continue;
            ++checked;
            EXPECT_NEAR(toDb(std::abs(measuredResponse(irs[size_t(band)], f, rate))), expectedDb, 0.02)
                << "band " << band << " at " << f << " Hz";
        }
    // Points below -30 dB are skipped, so a floor of 15 checked points keeps the skip from
    // emptying the test.
    EXPECT_GE(checked, 15) << "the probes must cover every band";
}

TEST(MultiBandSplitterTest, CrossoversSetBeforeConfigureAreOnlyStored)
{
    MultiBandSplitter5 splitter;
    // Before configure the rate reads 0 and the crossovers hold their defaults.
    EXPECT_EQ(splitter.getSamplerate(), 0.f);
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(splitter.getCrossoverFreq(i), defaultXovers[i]);

    splitter.setCrossoverFreq(0, 100.f);
    splitter.setCrossoverFreq(3, 11000.f);
    EXPECT_EQ(splitter.getCrossoverFreq(0), 100.f);
    EXPECT_EQ(splitter.getCrossoverFreq(3), 11000.f);
    for (int c = 0; c < MultiBandSplitter5::numCascades; ++c)
        EXPECT_EQ(splitter.getCascade(c).getNumStages(), 0) << "cascade " << c;

    // Zero stages before and after: neither storing crossovers nor setting the rate designs a
    // cascade.
    splitter.configure(rate);
    EXPECT_EQ(splitter.getSamplerate(), rate);
    for (int c = 0; c < MultiBandSplitter5::numCascades; ++c)
        EXPECT_EQ(splitter.getCascade(c).getNumStages(), 0) << "configure designs nothing";
}

// Which cascades a crossover redesigns, and with how many stages: the low and
// high splits are two equal sections, the all-passes one. Crossover 1 has no all-pass.
TEST(MultiBandSplitterTest, EachCrossoverRedesignsExactlyItsCascades)
{
    struct Case
    {
        unsigned index;
        float freqHz;
        std::set<int> lowPass, highPass, allPass;
    };
    // Each row gives a crossover index, its new frequency, and the cascades expected to receive
    // its low-pass, high-pass and all-pass. Crossover 3 feeds two all-pass cascades, 2 and 9.
    const Case cases[] = {
        {0, 150.f, {3}, {4}, {6}},
        {1, 2000.f, {0}, {5}, {}},
        {2, 6000.f, {7}, {8}, {1}},
        {3, 12000.f, {10}, {11}, {2, 9}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.index);
        MultiBandSplitter5 splitter;
        setUp(splitter, rate, defaultXovers);
        std::array<std::vector<IirBiquadFilter::Coeffs<float>>, 12> before;
        // Snapshot of the coefficients of all 12 cascades before the change.
        for (int i = 0; i < 12; ++i)
            before[size_t(i)] = splitter.getCascade(i)._cf;

        splitter.setCrossoverFreq(c.index, c.freqHz);
        for (int i = 0; i < 12; ++i)
        {
            const auto& cascade = splitter.getCascade(i);
            std::vector<IirBiquadFilter::Coeffs<float>> expected;
            if (c.lowPass.count(i))
                expected.assign(2, designCrossoverLowPass(c.freqHz, rate));
            else if (c.highPass.count(i))
                expected.assign(2, designCrossoverHighPass(c.freqHz, rate));
            else if (c.allPass.count(i))
                expected.assign(1, designCrossoverAllPass(c.freqHz, rate));
            else
            {
                EXPECT_EQ(cascade._cf, before[size_t(i)]) << "cascade " << i << " must stay as it was";
                // setUp's reset left no ramp, so cascades that were not redesigned still have
                // none.
                for (const auto& p : cascade.processors)
                    EXPECT_EQ(p.samplesRemaining, 0) << "cascade " << i;
                continue;
            }
            EXPECT_EQ(cascade._cf, expected) << "cascade " << i;
            for (const auto& p : cascade.processors)
                EXPECT_EQ(p.samplesRemaining, 32) << "cascade " << i << " glides to the new design";
        }
    }
}

TEST(MultiBandSplitterTest, OutOfOrderCrossoversAreReportedAndStoredAnyway)
{
    struct Case
    {
        unsigned index;
        float freqHz;
        const char* check; // empty: no report expected
    };
    // With the defaults 120, 1500, 5000 and 10000: 100 at index 1 falls below 120, 12000 at index
    // 2 rises above 10000, 1600 at index 0 rises above 1500, and 4000 at index 3 falls below 5000.
    // 22000 at index 3 has no upper neighbour to check.
    const Case cases[] = {
        {1, 100.f, "(crossoverIndex == 0) || (freqHz >= xoversHz[crossoverIndex - 1])"},
        {2, 12000.f, "(crossoverIndex == 3) || (freqHz <= xoversHz[crossoverIndex + 1])"},
        {0, 1600.f, "(crossoverIndex == 3) || (freqHz <= xoversHz[crossoverIndex + 1])"},
        {3, 4000.f, "(crossoverIndex == 0) || (freqHz >= xoversHz[crossoverIndex - 1])"},
        {0, 1500.f, ""}, // equal neighbours are in order
        {3, 22000.f, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.index << " -> " << c.freqHz);
        MultiBandSplitter5 splitter;
        setUp(splitter, rate, defaultXovers);
        AssertionReports reports;
        splitter.setCrossoverFreq(c.index, c.freqHz);
        const std::string text = reports.text();
        // A non-empty check string means a report is expected.
        if (*c.check)
            EXPECT_NE(text.find(failedCheck(c.check)), std::string::npos) << text;
        else
            EXPECT_EQ(text, "");
        // The frequency is stored even when its order is reported.
        EXPECT_EQ(splitter.getCrossoverFreq(c.index), c.freqHz);
    }
}

TEST(MultiBandSplitterTest, InvalidSetupCallsAreReportedAndIgnored)
{
    MultiBandSplitter5 splitter;
    setUp(splitter, rate, defaultXovers);
    {
        AssertionReports reports;
        splitter.configure(0.f);
        EXPECT_NE(reports.text().find(failedCheck("samplerate > 0.f")), std::string::npos) << reports.text();
    }
    EXPECT_EQ(splitter.getSamplerate(), rate) << "a rate that is not positive is not taken";
    {
        AssertionReports reports;
        // Index 4 is one past the four crossovers.
        splitter.setCrossoverFreq(4, 15000.f);
        EXPECT_NE(reports.text().find(failedCheck("crossoverIndex < numCrossovers")), std::string::npos)
            << reports.text();
    }
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(splitter.getCrossoverFreq(i), defaultXovers[i]);
}

TEST(MultiBandSplitterTest, ProcessingPreconditionsAreReported)
{
    MultiBandSplitter5 splitter;
    setUp(splitter, rate, defaultXovers);
    Buffers b(64);
    // Non-zero input, so any write to the zeroed band buffers would show.
    b.left.assign(64, 0.5f);
    b.right.assign(64, 0.5f);
    float* out[10];
    for (size_t i = 0; i < 10; ++i)
        out[i] = b.bands[i].data();

    {
        AssertionReports reports;
        const float* in[2] = {b.left.data(), nullptr};
        splitter.processBlockStereo(in, out, 64);
        EXPECT_NE(reports.text().find(failedCheck("in[0] && in[1]")), std::string::npos) << reports.text();
    }
    for (const auto& band : b.bands)
        EXPECT_EQ(band, std::vector<float>(64, 0.f)) << "nothing is written without input";
    {
        AssertionReports reports;
        const float* in[2] = {b.left.data(), b.right.data()};
        float* missing[10];
        std::copy(std::begin(out), std::end(out), missing);
        // Only the last of the ten outputs is null.
        missing[9] = nullptr;
        splitter.processBlockStereo(in, missing, 64);
        EXPECT_NE(reports.text().find(failedCheck("out[0] && out[1] && out[2] && out[3] && out[4] && out[5] && "
                                                  "out[6] && out[7] && out[8] && out[9]")),
                  std::string::npos)
            << reports.text();
    }
    {
        AssertionReports reports;
        // in[0] is the buffer of output 0, so input and output alias.
        const float* in[2] = {b.bands[0].data(), b.right.data()};
        splitter.processBlockStereo(in, out, 64);
        EXPECT_NE(reports.text().find(failedCheck("(in[0] != out[0]) && (in[1] != out[1])")), std::string::npos)
            << reports.text();
    }
    {
        AssertionReports reports;
        const float* in[2] = {b.left.data(), b.right.data()};
        splitter.processBlockStereo(in, out, 64);
        EXPECT_EQ(reports.text(), "");
    }
}

TEST(MultiBandSplitterTest, ProcessingAndRedesignAllocateNothingAfterSetup)
{
    MultiBandSplitter5 splitter;
    setUp(splitter, rate, defaultXovers);
    Buffers b(1024);
    for (size_t n = 0; n < 1024; ++n)
    {
        b.left[n] = float(std::sin(0.01 * double(n)));
        b.right[n] = float(std::cos(0.03 * double(n)));
    }

    // Counting starts after setup and buffer filling, so processing, the redesign in
    // setCrossoverFreq and reset are all counted.
    testsupport::AllocationCounter counter;
    b.run(splitter, 0, 1024);
    splitter.setCrossoverFreq(1, 1800.f);
    splitter.setCrossoverFreq(3, 9000.f);
    // The first 512 samples are processed again while the redesigned cascades glide.
    b.run(splitter, 0, 512);
    splitter.reset();
    EXPECT_EQ(counter.count(), 0u);
}
