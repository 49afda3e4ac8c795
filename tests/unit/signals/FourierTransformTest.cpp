#include "Utils/DSP/FastPolarWide.h"
#include "Utils/DSP/FourierTransform_vDSP.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace tessera::audio;

namespace
{

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Direct DFT in double precision with an exact twiddle table: X[k] = sum x[n] e^(-2 pi i k n / N).
std::vector<std::complex<double>> directDft(const std::vector<float>& x)
{
    const size_t n = x.size();
    std::vector<std::complex<double>> twiddle(n);
    for (size_t i = 0; i < n; ++i)
        twiddle[i] = std::polar(1.0, -kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    std::vector<std::complex<double>> spectrum(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k)
    {
        std::complex<double> sum = 0.0;
        size_t index = 0;
        for (size_t i = 0; i < n; ++i)
        {
            sum += static_cast<double>(x[i]) * twiddle[index];
            index = (index + k) % n;
        }
        spectrum[k] = sum;
    }
    return spectrum;
}

// The unnormalised real inverse: x[n] = X[0] + (-1)^n X[N/2] + 2 sum_{k=1}^{N/2-1} Re(X[k] e^(2 pi i k n / N)).
std::vector<double> directInverse(const std::vector<std::complex<double>>& bins, size_t n)
{
    std::vector<std::complex<double>> twiddle(n);
    for (size_t i = 0; i < n; ++i)
        twiddle[i] = std::polar(1.0, kTwoPi * static_cast<double>(i) / static_cast<double>(n));
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
    {
        double sum = bins[0].real() + ((i & 1) ? -1.0 : 1.0) * bins[n / 2].real();
        size_t index = i;
        for (size_t k = 1; k < n / 2; ++k)
        {
            sum += 2.0 * (bins[k] * twiddle[index]).real();
            index = (index + i) % n;
        }
        x[i] = sum;
    }
    return x;
}

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = dist(rng);
    return x;
}

Signal32 toSignal(const std::vector<std::vector<float>>& channels)
{
    Signal32 s(static_cast<int32_t>(channels.size()), static_cast<int32_t>(channels[0].size()), 0.f);
    for (size_t c = 0; c < channels.size(); ++c)
        std::copy(channels[c].begin(), channels[c].end(), s.getWritePtr(static_cast<int32_t>(c)));
    return s;
}

// Forward transform error bound: single-precision FFT error grows like log2(N) * eps * ||x||.
double forwardTolerance(const std::vector<float>& x)
{
    double energy = 0.0;
    for (float v : x)
        energy += static_cast<double>(v) * v;
    return 2e-6 * std::log2(static_cast<double>(x.size())) * std::sqrt(energy) + 1e-6;
}

class FourierTransformSizes : public ::testing::TestWithParam<int>
{
};

// Each input is checked bin by bin against the double-precision DFT in the
// transform's layout: (X[0], 0), X[1..N/2-1], (0, X[N/2]); and the magnitude of
// every bin, Nyquist included, equals |X[k]|.
TEST_P(FourierTransformSizes, ForwardMatchesDirectDftInTheNyquistInImaginaryLayout)
{
    const int n = GetParam();
    std::vector<float> impulse(static_cast<size_t>(n), 0.f);
    impulse[0] = 1.f;
    std::vector<float> alternating(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        alternating[static_cast<size_t>(i)] = (i & 1) ? -1.f : 1.f;
    std::vector<float> shiftedImpulse(static_cast<size_t>(n), 0.f);
    shiftedImpulse[3] = 1.f;
    const std::vector<std::vector<float>> inputs = {impulse, alternating, shiftedImpulse, noise(n, 7)};

    // All inputs go through one multichannel transform so that channel c maps to channel c.
    const Signal32 timeSeries = toSignal(inputs);
    ComplexSignal32 spectrum(static_cast<int32_t>(inputs.size()), n / 2 + 1, {});
    FourierTransform fft;
    fft.allocate(n);
    fft.forwardReal(timeSeries, spectrum);

    Signal32 magnitude(static_cast<int32_t>(inputs.size()), n / 2 + 1, 0.f);
    spectrum.getMagnitudeSignal(magnitude);

    for (size_t c = 0; c < inputs.size(); ++c)
    {
        SCOPED_TRACE("channel " + std::to_string(c));
        const auto expected = directDft(inputs[c]);
        const double tol = forwardTolerance(inputs[c]);
        const std::complex<float>* bins = spectrum[static_cast<int32_t>(c)];
        const float* mag = magnitude[static_cast<int32_t>(c)];

        EXPECT_NEAR(bins[0].real(), expected[0].real(), tol);
        EXPECT_EQ(bins[0].imag(), 0.f);
        for (int k = 1; k < n / 2; ++k)
        {
            ASSERT_NEAR(bins[k].real(), expected[static_cast<size_t>(k)].real(), tol) << "bin " << k;
            ASSERT_NEAR(bins[k].imag(), expected[static_cast<size_t>(k)].imag(), tol) << "bin " << k;
        }
        EXPECT_EQ(bins[n / 2].real(), 0.f);
        EXPECT_NEAR(bins[n / 2].imag(), expected[static_cast<size_t>(n / 2)].real(), tol);

        for (int k = 0; k <= n / 2; ++k)
            ASSERT_NEAR(mag[k], std::abs(expected[static_cast<size_t>(k)]), tol) << "bin " << k;
    }

    // The closed forms: an impulse is flat (1, 0) with (0, 1) at Nyquist; the
    // alternating sequence puts all of its energy, N, into the Nyquist bin.
    const std::complex<float>* impulseBins = spectrum[0];
    for (int k = 0; k < n / 2; ++k)
        ASSERT_EQ(impulseBins[k], std::complex<float>(1.f, 0.f)) << "bin " << k;
    EXPECT_EQ(impulseBins[n / 2], std::complex<float>(0.f, 1.f));
    const std::complex<float>* alternatingBins = spectrum[1];
    EXPECT_EQ(alternatingBins[0], std::complex<float>(0.f, 0.f));
    for (int k = 1; k < n / 2; ++k)
        ASSERT_NEAR(std::abs(alternatingBins[k]), 0.f, 1e-3f) << "bin " << k;
    EXPECT_EQ(alternatingBins[n / 2], std::complex<float>(0.f, static_cast<float>(n)));
}

// The inverse is N times the normalised inverse DFT and reads the Nyquist
// coefficient from the imaginary part of bin N/2; the imaginary part of bin 0
// and the real part of bin N/2 must not leak into the result.
TEST_P(FourierTransformSizes, InverseIsUnnormalisedAndIgnoresTheUnusedParts)
{
    const int n = GetParam();
    const int numBins = n / 2 + 1;
    const std::vector<float> re = noise(static_cast<size_t>(numBins), 11);
    const std::vector<float> im = noise(static_cast<size_t>(numBins), 12);

    ComplexSignal32 spectrum(1, numBins, {});
    std::complex<float>* bins = spectrum.getWritePtr(0);
    std::vector<std::complex<double>> reference(static_cast<size_t>(numBins));
    for (int k = 0; k < numBins; ++k)
    {
        bins[k] = {re[static_cast<size_t>(k)], im[static_cast<size_t>(k)]};
        reference[static_cast<size_t>(k)] = {re[static_cast<size_t>(k)], im[static_cast<size_t>(k)]};
    }
    bins[0] = {0.25f, 123.f};    // imaginary part ignored
    bins[n / 2] = {-77.f, 0.5f}; // real part ignored, Nyquist = 0.5
    reference[0] = {0.25, 0.0};
    reference[static_cast<size_t>(n / 2)] = {0.5, 0.0};

    Signal32 timeSeries(1, n, 0.f);
    FourierTransform fft;
    fft.allocate(n);
    fft.inverseReal(spectrum, timeSeries);

    const std::vector<double> expected = directInverse(reference, static_cast<size_t>(n));
    const double tol = 4e-6 * std::log2(static_cast<double>(n)) * std::sqrt(static_cast<double>(n)) * 2.0;
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(timeSeries[0][i], expected[static_cast<size_t>(i)], tol) << "sample " << i;
    // The spectrum the caller passed in is left as it was.
    EXPECT_EQ(spectrum[0][0], std::complex<float>(0.25f, 123.f));
    EXPECT_EQ(spectrum[0][n / 2], std::complex<float>(-77.f, 0.5f));
}

TEST_P(FourierTransformSizes, ForwardThenInverseReturnsNTimesTheInputOnEveryChannel)
{
    const int n = GetParam();
    const std::vector<std::vector<float>> inputs = {noise(static_cast<size_t>(n), 1), noise(static_cast<size_t>(n), 2)};
    const Signal32 timeSeries = toSignal(inputs);
    ComplexSignal32 spectrum(2, n / 2 + 1, {});
    Signal32 result(2, n, 0.f);

    FourierTransform fft;
    fft.allocate(n);
    fft.forwardReal(timeSeries, spectrum);
    fft.inverseReal(spectrum, result);

    const float tol = 2e-6f * std::log2(static_cast<float>(n)) * static_cast<float>(n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(result[c][i], static_cast<float>(n) * inputs[static_cast<size_t>(c)][static_cast<size_t>(i)],
                        tol)
                << "channel " << c << " sample " << i;
}

// The four-bin (AVX2) pass between the half-size spectrum and the real one
// does the two-bin pass's arithmetic: both give the same bits, either way.
TEST_P(FourierTransformSizes, WideAndNarrowPassesGiveTheSameBits)
{
    if (!fastpolar::wide::available())
        GTEST_SKIP() << "no AVX2 here";
    const int n = GetParam();
    const Signal32 timeSeries = toSignal({noise(static_cast<size_t>(n), 41)});
    ComplexSignal32 spectra[2] = {ComplexSignal32(1, n / 2 + 1, {}), ComplexSignal32(1, n / 2 + 1, {})};
    Signal32 results[2] = {Signal32(1, n, 0.f), Signal32(1, n, 0.f)};
    FourierTransform fft;
    fft.allocate(n);
    for (int wide = 0; wide < 2; ++wide)
    {
        fastpolar::wide::enabled = wide == 1;
        fft.forwardReal(timeSeries, spectra[wide]);
        fft.inverseReal(spectra[wide], results[wide]);
    }
    fastpolar::wide::enabled = true;
    EXPECT_EQ(std::memcmp(spectra[0][0], spectra[1][0], sizeof(std::complex<float>) * size_t(n / 2 + 1)), 0);
    EXPECT_EQ(std::memcmp(results[0][0], results[1][0], sizeof(float) * size_t(n)), 0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FourierTransformSizes, ::testing::Values(1024, 4096, 8192, 4608, 5120, 6144, 30));

TEST(FourierTransform, TransformsAllocateNothingOnceSetUp)
{
    constexpr int n = 4096;
    Signal32 timeSeries = toSignal({noise(n, 3), noise(n, 4)});
    ComplexSignal32 spectrum(2, n / 2 + 1, {});
    Signal32 result(2, n, 0.f);
    FourierTransform fft;
    fft.allocate(n);
    fft.forwardReal(timeSeries, spectrum);

    testsupport::AllocationCounter counter;
    for (int i = 0; i < 3; ++i)
    {
        fft.forwardReal(timeSeries, spectrum);
        fft.inverseReal(spectrum, result);
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST(FourierTransform, FollowsTheTimeSeriesSizeWhenItChanges)
{
    FourierTransform fft;
    fft.allocate(1024);
    EXPECT_EQ(fft.getLog2Size(), 10);

    // A time series of another size re-plans for that size before transforming.
    std::vector<float> impulse(2048, 0.f);
    impulse[1] = 1.f;
    const Signal32 timeSeries = toSignal({impulse});
    ComplexSignal32 spectrum(1, 1025, {});
    fft.forwardReal(timeSeries, spectrum);
    EXPECT_EQ(fft.getSize(), 2048);
    EXPECT_EQ(fft.getLog2Size(), 11);
    // A unit impulse at n = 1: X[k] = e^(-2 pi i k / N), magnitude 1 everywhere.
    const auto expected = directDft(impulse);
    for (int k = 1; k < 1024; ++k)
        ASSERT_NEAR(std::abs(spectrum[0][k] - std::complex<float>(expected[static_cast<size_t>(k)])), 0.f, 1e-5f);
    EXPECT_NEAR(spectrum[0][1024].imag(), -1.f, 1e-6f);
}

// A spectrum of the wrong length is reported. With room to spare the transform
// still fills N/2 + 1 bins and leaves the rest; with too little room it fills
// what fits and touches nothing beyond.
TEST(FourierTransform, SpectrumOfTheWrongLengthIsReportedAndHandledSafely)
{
    constexpr int n = 1024;
    std::vector<float> impulse(n, 0.f);
    impulse[0] = 1.f;
    const Signal32 timeSeries = toSignal({impulse});
    FourierTransform fft;
    fft.allocate(n);

    ComplexSignal32 larger(1, n / 2 + 9, {-5.f, -5.f});
    testing::internal::CaptureStderr();
    fft.forwardReal(timeSeries, larger);
    std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("timeSeries.getNumOfDataPoints() / 2 + 1 == spectrum.getNumOfDataPoints()"),
              std::string::npos)
        << report;
    for (int k = 0; k < n / 2; ++k)
        ASSERT_EQ(larger[0][k], std::complex<float>(1.f, 0.f)) << "bin " << k;
    EXPECT_EQ(larger[0][n / 2], std::complex<float>(0.f, 1.f));
    for (int k = n / 2 + 1; k < n / 2 + 9; ++k)
        EXPECT_EQ(larger[0][k], std::complex<float>(-5.f, -5.f)) << "bin " << k;

    ComplexSignal32 smaller(1, 100, {-5.f, -5.f});
    testing::internal::CaptureStderr();
    fft.forwardReal(timeSeries, smaller);
    report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("spectrum.getNumOfDataPoints()"), std::string::npos) << report;
    for (int k = 0; k < 100; ++k)
        ASSERT_EQ(smaller[0][k], std::complex<float>(1.f, 0.f)) << "bin " << k;

    // The inverse of the short spectrum treats the missing bins as zero.
    Signal32 result(1, n, 0.f);
    testing::internal::CaptureStderr();
    fft.inverseReal(smaller, result);
    report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("spectrum.getNumOfDataPoints()"), std::string::npos) << report;
    std::vector<std::complex<double>> reference(n / 2 + 1, 0.0);
    for (int k = 0; k < 100; ++k)
        reference[static_cast<size_t>(k)] = 1.0;
    const auto expected = directInverse(reference, n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR(result[0][i], expected[static_cast<size_t>(i)], 1e-3) << "sample " << i;
}

// Plug-in instances set up on different host threads at the same time; each
// must end up with working plans of its own size.
TEST(FourierTransform, ManyThreadsCanPlanAtOnce)
{
    constexpr int kThreads = 8;
    const int sizes[] = {1024, 5120, 8192};
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [t, &sizes, &failures]
            {
                for (int round = 0; round < 4; ++round)
                {
                    const int n = sizes[(t + round) % 3];
                    FourierTransform fft;
                    fft.allocate(n);
                    std::vector<float> x = noise(static_cast<size_t>(n), static_cast<unsigned>(100 * t + round));
                    const Signal32 timeSeries = toSignal({x});
                    ComplexSignal32 spectrum(1, n / 2 + 1, {});
                    Signal32 result(1, n, 0.f);
                    fft.forwardReal(timeSeries, spectrum);
                    fft.inverseReal(spectrum, result);
                    for (int i = 0; i < n; ++i)
                        if (std::abs(result[0][i] - static_cast<float>(n) * x[static_cast<size_t>(i)]) > 1e-5f * n * 13)
                            ++failures[static_cast<size_t>(t)];
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(failures[static_cast<size_t>(t)], 0) << "thread " << t;
}

// Forward then inverse of seeded noise returns N times the input.
bool roundTripWorks(FourierTransform& fft, int n)
{
    const std::vector<float> x = noise(static_cast<size_t>(n), 5u);
    ComplexSignal32 spectrum(1, n / 2 + 1, {});
    Signal32 result(1, n, 0.f);
    fft.forwardReal(toSignal({x}), spectrum);
    fft.inverseReal(spectrum, result);
    for (int i = 0; i < n; ++i)
        if (std::abs(result[0][i] - static_cast<float>(n) * x[static_cast<size_t>(i)]) > 1e-5f * n * 13)
            return false;
    return true;
}

// The sizes in use are planned from the wisdom measured when the library was
// built, so loading measures nothing; other sizes run on the planner's estimate.
TEST(FourierTransformPlans, SizesInUseComeFromTheEmbeddedWisdom)
{
    const struct
    {
        int size;
        bool measured;
    } cases[] = {{4096, true}, {4608, true},  {5120, true},  {6144, true},
                 {8192, true}, {1024, false}, {2048, false}, {6000, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.size);
        FourierTransform fft;
        fft.allocate(c.size);
        EXPECT_EQ(fft.usesMeasuredPlans(), c.measured);
        EXPECT_TRUE(roundTripWorks(fft, c.size));
    }
}

// Transforms of one size share their plans: whichever user goes first, the
// others keep working, and a user after the last one plans afresh.
TEST(FourierTransformPlans, SharedPlansOutliveEachUser)
{
    auto first = std::make_unique<FourierTransform>();
    auto second = std::make_unique<FourierTransform>();
    first->allocate(4096);
    second->allocate(4096);
    first.reset();
    EXPECT_TRUE(roundTripWorks(*second, 4096));
    second->allocate(8192); // gives up its 4096-point plans, the last user of them
    EXPECT_TRUE(roundTripWorks(*second, 8192));
    second.reset();

    FourierTransform later;
    later.allocate(4096);
    EXPECT_TRUE(later.usesMeasuredPlans());
    EXPECT_TRUE(roundTripWorks(later, 4096));
}

size_t heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Sets up and tears down transforms of used and unused sizes, then exits with
// 0 when the heap holds exactly what it held before.
[[noreturn]] void exitWithHeapBalance()
{
    const size_t before = heapBytesInUse();
    {
        FourierTransform a;
        FourierTransform b;
        FourierTransform c;
        a.allocate(4096);
        b.allocate(8192);
        c.allocate(1024);
        roundTripWorks(a, 4096);
        roundTripWorks(c, 1024);
    }
    const size_t after = heapBytesInUse();
    std::fprintf(stderr, "heap in use before %zu, after %zu\n", before, after);
    std::exit(after == before ? 0 : 1);
}

// A host that loads and unloads a plug-in again and again must not lose memory
// each time: when the last transform goes, FFTW's planner state and wisdom go
// with it. Run in a fresh process, where nothing else holds FFTW.
TEST(FourierTransformPlansDeathTest, LastTransformLeavesNoHeapBehind)
{
    // The child is a fresh run of this program; without glibc's per-thread
    // cache, freed blocks stop counting as in use, so the balance is exact.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("GLIBC_TUNABLES", "glibc.malloc.tcache_count=0", 1);
    EXPECT_EXIT(exitWithHeapBalance(), testing::ExitedWithCode(0), "");
    unsetenv("GLIBC_TUNABLES");
}

} // namespace
