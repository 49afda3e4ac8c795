/*
 * Tests for Signal32 and ComplexSignal32: construction and 16-byte channel alignment,
 * copy-on-write sharing between copies, resizing with ensureDimensions, element-wise += and *=,
 * copyFrom, and the polar conversions of ComplexSignal32. Size and index errors are checked by
 * capturing standard error and searching it for the text of the failed condition, while the values
 * around them show how far the operation still ran. Several tests wrap operations in a
 * testsupport::AllocationCounter and expect a count of zero, so sized signals and unshared
 * operands must be worked on in their existing storage.
 */
#include "Utils/DSP/Signals.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>

using namespace tessera::audio;

namespace
{

// Sample i of channel c becomes start + 100 c + i, so every value is distinct for up to 100
// points; with start 1, channel 1 sample 3 is 104, a number the tests compare exactly.
void fillRamp(Signal32& s, float start)
{
    for (int c = 0; c < s.getNumOfChannels(); ++c)
    {
        float* p = s.getWritePtr(c);
        for (int i = 0; i < s.getNumOfDataPoints(); ++i)
            p[i] = start + 100.f * c + i;
    }
}

// Runs fn with standard error captured and returns what it reported.
template <typename Fn> std::string reportOf(Fn&& fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

TEST(Signal, ConstructorFillsEveryChannelAndAlignsItForSimd)
{
    const Signal32 s(3, 37, 0.5f);
    ASSERT_EQ(s.getNumOfChannels(), 3);
    ASSERT_EQ(s.getNumOfDataPoints(), 37);
    for (int c = 0; c < 3; ++c)
    {
        // Each channel pointer, not only the first, has to sit on a 16-byte boundary, even with an
        // odd length like 37.
        EXPECT_TRUE(simd::is_aligned(s[c], 16)) << "channel " << c;
        for (int i = 0; i < 37; ++i)
            ASSERT_EQ(s[c][i], 0.5f);
    }
    const ComplexSignal32 z(2, 5, {1.f, -2.f});
    EXPECT_EQ(z[1][4], std::complex<float>(1.f, -2.f));
    EXPECT_TRUE(simd::is_aligned(z[1], 16));
}

TEST(Signal, WritingIntoACopyLeavesTheOriginalUnchanged)
{
    Signal32 original(2, 16, 0.f);
    fillRamp(original, 1.f);
    Signal32 copy = original;
    // Equal pointers show the copy still reads the original's buffer.
    EXPECT_EQ(copy[0], original[0]) << "a copy shares the storage until it writes";

    // Writing through the shared copy must give it its own buffer first; the original keeps 1 +
    // 100 + 3 = 104 at that place.
    copy.getWritePtr(1)[3] = -1.f;
    EXPECT_NE(copy[0], original[0]);
    EXPECT_EQ(original[1][3], 104.f);
    EXPECT_EQ(copy[1][3], -1.f);
    // The private copy carries every other value over.
    EXPECT_EQ(copy[0][15], 16.f);
    EXPECT_EQ(copy[1][4], 105.f);

    // The original is unshared now: writing into it needs no copy.
    const float* before = original[0];
    testsupport::AllocationCounter counter;
    original.getWritePtr(0)[0] = 7.f;
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(original[0], before);
    EXPECT_EQ(copy[0][0], 1.f);
}

TEST(Signal, ShrinkingKeepsStorageAndValuesGrowingReplacesIt)
{
    Signal32 s(2, 64, 0.f);
    fillRamp(s, 0.f);
    const float* storage = s[0];

    // Shrinking only changes the counts: the pointer and the value 9 (start 0, sample 9) stay.
    s.ensureDimensions(1, 10);
    EXPECT_EQ(s.getNumOfChannels(), 1);
    EXPECT_EQ(s.getNumOfDataPoints(), 10);
    EXPECT_EQ(s[0], storage);
    EXPECT_EQ(s[0][9], 9.f);
    // Growing back up to the allocated size restores the old view, values included: channel 1
    // sample 63 is 100 + 63 = 163.
    s.ensureDimensions(2, 64);
    EXPECT_EQ(s[0], storage) << "back within the storage: no new allocation";
    EXPECT_EQ(s[1][63], 163.f);

    // Growth in either direction gives new storage of exactly the requested
    // size; a signal still sharing the old storage keeps its values.
    const Signal32 keeper = s;
    // One more point than the 64 allocated forces new storage sized exactly 65, while keeper keeps
    // the old buffer.
    s.ensureDimensions(2, 65);
    EXPECT_EQ(s.getNumOfAllocatedDataPoints(), 65);
    EXPECT_NE(s[0], keeper[0]);
    // Growing channels while shrinking points gives a 3 by 10 allocation, not the larger of old
    // and new in each direction.
    s.ensureDimensions(3, 10);
    EXPECT_EQ(s.getNumOfAllocatedChannels(), 3);
    EXPECT_EQ(s.getNumOfAllocatedDataPoints(), 10);
    EXPECT_EQ(keeper[1][63], 163.f);
}

TEST(Signal, AdditionAndProductWorkElementWise)
{
    Signal32 a(2, 5, 0.f), b(2, 5, 0.f);
    fillRamp(a, 1.f);
    fillRamp(b, 2.f);
    a += b;
    EXPECT_EQ(a[0][0], 3.f);
    // Channel 1 sample 4: a holds 1 + 100 + 4 and b holds 2 + 100 + 4, so the sum is 211.
    EXPECT_EQ(a[1][4], 1.f + 100.f + 4.f + 2.f + 100.f + 4.f);
    a *= b;
    // After the addition a[0][1] is 2 + 3 = 5, and b[0][1] is 3, so the product is 15.
    EXPECT_EQ(a[0][1], (2.f + 3.f) * 3.f);

    // The complex product is rhs * this, no conjugation.
    ComplexSignal32 x(1, 3, {}), y(1, 3, {});
    const std::complex<float> xs[] = {{1.f, 2.f}, {-3.f, 0.5f}, {0.f, -1.f}};
    const std::complex<float> ys[] = {{2.f, -1.f}, {4.f, 4.f}, {0.f, -1.f}};
    for (int k = 0; k < 3; ++k)
    {
        x.getWritePtr(0)[k] = xs[k];
        y.getWritePtr(0)[k] = ys[k];
    }
    // Each bin is compared exactly with the std::complex product of the two inputs.
    x *= y;
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(x[0][k], xs[k] * ys[k]) << "bin " << k;
}

// An operation between two signals that share storage reads the shared values
// and writes into a fresh private copy.
TEST(Signal, OperationsWithASharedOperandWriteIntoAPrivateCopy)
{
    Signal32 a(1, 8, 0.f);
    fillRamp(a, 1.f);
    const Signal32 shared = a;
    // a shares its buffer with shared, so the sum goes to a private copy: a[0][7] becomes 8 + 8 =
    // 16 and shared keeps 8.
    a += shared;
    EXPECT_EQ(a[0][7], 16.f);
    EXPECT_EQ(shared[0][7], 8.f);

    // Adding a signal to itself while unshared is done in place.
    Signal32 alone(1, 8, 2.f);
    testsupport::AllocationCounter counter;
    // Starting at 2, the sum gives 4 and the square gives 16, with no allocation in either step.
    alone += alone;
    alone *= alone;
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_EQ(alone[0][5], 16.f);
}

TEST(Signal, CopyFromCopiesIntoOwnStorage)
{
    Signal32 source(2, 6, 0.f);
    fillRamp(source, 5.f);
    Signal32 target(2, 6, 0.f);
    const float* targetStorage = target[0];
    // copyFrom writes into target's existing buffer, so the pointer stays and sample 5 of channel
    // 1 reads 5 + 100 + 5 = 110.
    target.copyFrom(source);
    EXPECT_EQ(target[0], targetStorage);
    EXPECT_NE(target[0], source[0]);
    EXPECT_EQ(target[1][5], 110.f);

    // The values were copied, not shared: changing target leaves source at 110.
    target.getWritePtr(1)[5] = 0.f;
    EXPECT_EQ(source[1][5], 110.f);
}

// A size mismatch is reported; execution continues over this signal's counts,
// but never past the end of the other signal's storage.
TEST(Signal, MismatchedOperandsAreReportedAndStayWithinBothBuffers)
{
    Signal32 big(2, 8, 1.f);
    const Signal32 small(1, 4, 2.f);
    // big is 2 by 8 and small is 1 by 4, so both count checks are reported. Only channel 0 samples
    // 0 to 3 become 1 + 2 = 3, because small has no further data.
    std::string report = reportOf([&] { big += small; });
    EXPECT_NE(report.find("rhs.m_numOfDataPoints == m_numOfDataPoints"), std::string::npos) << report;
    EXPECT_NE(report.find("rhs.m_numOfChannels == m_numOfChannels"), std::string::npos) << report;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(big[0][i], i < 4 ? 3.f : 1.f) << "sample " << i;
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(big[1][i], 1.f);

    // A mismatched copyFrom is reported and still copies what fits, so big[0][3] becomes 2.
    report = reportOf([&] { big.copyFrom(small); });
    EXPECT_NE(report.find("m_numOfDataPoints == sourceSignal.m_numOfDataPoints"), std::string::npos) << report;
    EXPECT_EQ(big[0][3], 2.f);

    // Reading a channel past the end reports the index check and yields a null pointer.
    report = reportOf([&] { EXPECT_EQ(small[1], nullptr); });
    EXPECT_NE(report.find("channelIndex < m_numOfChannels"), std::string::npos) << report;
    report = reportOf([] { Signal32 bad(1, -3, 0.f); });
    EXPECT_NE(report.find("numOfDataPoints >= 0"), std::string::npos) << report;
}

// One bin with its expected magnitude and phase.
struct PolarCase
{
    std::complex<float> bin;
    float magnitude;
    float phase;
};

TEST(ComplexSignal32, MagnitudeAndPhaseOfEachQuadrantAndAxis)
{
    const float pi = 3.14159265358979f;
    // The last two cases can only match if the magnitude is found without forming re squared plus
    // im squared directly in float, which would underflow to 0 or overflow to infinity.
    const PolarCase cases[] = {
        {{3.f, 4.f}, 5.f, std::atan2(4.f, 3.f)},
        {{-3.f, 4.f}, 5.f, std::atan2(4.f, -3.f)},
        {{-3.f, -4.f}, 5.f, std::atan2(-4.f, -3.f)},
        {{3.f, -4.f}, 5.f, std::atan2(-4.f, 3.f)},
        {{0.f, 2.f}, 2.f, pi / 2},
        {{-1.f, 0.f}, 1.f, pi},
        {{-1.f, -0.f}, 1.f, pi}, // the range is (-pi, pi]: never -pi
        {{0.f, 0.f}, 0.f, 0.f},
        {{3e-30f, 4e-30f}, 5e-30f, std::atan2(4.f, 3.f)}, // squares underflow in float
        {{3e30f, 4e30f}, 5e30f, std::atan2(4.f, 3.f)},    // squares overflow in float
    };
    const int n = static_cast<int>(std::size(cases));
    ComplexSignal32 spectrum(1, n, {});
    for (int k = 0; k < n; ++k)
        spectrum.getWritePtr(0)[k] = cases[k].bin;
    // Outputs start at -1 so a bin the conversion skipped fails the comparison.
    Signal32 magnitude(1, n, -1.f), phase(1, n, -1.f);
    spectrum.getMagnitudeSignal(magnitude);
    spectrum.getPhaseSignal(phase);
    for (int k = 0; k < n; ++k)
    {
        EXPECT_FLOAT_EQ(magnitude[0][k], cases[k].magnitude) << "case " << k;
        EXPECT_FLOAT_EQ(phase[0][k], cases[k].phase) << "case " << k;
    }

    // And back: polar values rebuild the bins.
    ComplexSignal32 rebuilt(1, n, {});
    rebuilt.fromPolar(magnitude, phase);
    for (int k = 0; k < n; ++k)
    {
        // The relative tolerance is scaled by the bin's size, and the tiny absolute term lets the
        // zero bin pass.
        EXPECT_NEAR(rebuilt[0][k].real(), cases[k].bin.real(), 1e-6f * std::abs(cases[k].bin) + 1e-37f);
        EXPECT_NEAR(rebuilt[0][k].imag(), cases[k].bin.imag(), 1e-6f * std::abs(cases[k].bin) + 1e-37f);
    }
}

TEST(ComplexSignal32, FromPolarTakesTheDimensionsOfItsInputs)
{
    // A phase of pi/2 with magnitude 2 should rebuild as roughly (0, 2).
    Signal32 magnitude(2, 7, 2.f), phase(2, 7, 3.14159265f / 2);
    ComplexSignal32 spectrum(1, 3, {});
    // The 1 by 3 spectrum is resized to the 2 by 7 shape of the inputs.
    spectrum.fromPolar(magnitude, phase);
    ASSERT_EQ(spectrum.getNumOfChannels(), 2);
    ASSERT_EQ(spectrum.getNumOfDataPoints(), 7);
    EXPECT_NEAR(spectrum[1][6].real(), 0.f, 1e-6f);
    EXPECT_FLOAT_EQ(spectrum[1][6].imag(), 2.f);
}

TEST(ComplexSignal32, PolarConversionsAllocateNothingOnceSized)
{
    ComplexSignal32 spectrum(2, 513, {1.f, 1.f});
    Signal32 magnitude(2, 513, 0.f), phase(2, 513, 0.f), other(2, 513, 0.f);
    // Every operation below works on signals that are already sized and unshared, including the
    // self-product spectrum *= spectrum, so none may allocate.
    testsupport::AllocationCounter counter;
    spectrum.getMagnitudeSignal(magnitude);
    spectrum.getPhaseSignal(phase);
    spectrum.fromPolar(magnitude, phase);
    other.copyFrom(magnitude);
    other += phase;
    other *= magnitude;
    spectrum *= spectrum;
    EXPECT_EQ(counter.count(), 0u);
}

} // namespace
