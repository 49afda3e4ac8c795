#include "BiquadTestHelpers.h"

#include "AllocationCounter.h"
#include "Utils/DSP/IirBiquadFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tessera::audio::IirBiquadFilter;
using biquadtest::AssertionReports;
using biquadtest::failedCheck;

namespace
{

// Uniform noise in [-1, 1) from a seeded Mersenne Twister. A seed gives the same block on every
// call within one build, and different seeds give unrelated channels.
std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// Only b0 is set; the other members keep the values of a default Coeffs<T>. The ramp tests feed
// such a set with ones and read its output as b0 itself.
template <typename T> Coeffs<T> gainOnly(T gain)
{
    Coeffs<T> c;
    c.b0 = gain;
    return c;
}

// A stable low-pass-like set and a stable resonant set: every coefficient differs between them.
template <typename T> Coeffs<T> setA()
{
    return {T(-1.2), T(0.5), T(0.07), T(0.15), T(0.08)};
}
template <typename T> Coeffs<T> setB()
{
    return {T(-0.3), T(0.8), T(0.6), T(-0.4), T(0.25)};
}

// Runs a mono block through a section.
template <typename T> std::vector<float> runMono(DF1Processor<T>& p, std::vector<float> x)
{
    // process works in place on the copy taken by value, and that filtered copy is returned.
    float* ch[1] = {x.data()};
    p.process(ch, 1, static_cast<int>(x.size()));
    return x;
}

// Reference: direct form I where the coefficients of every sample are given by a function.
template <typename Schedule> std::vector<double> referenceFilter(const std::vector<float>& x, Schedule coeffsAt)
{
    // History starts at zero, as in a freshly constructed or reset section.
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::vector<double> y(x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        const Coeffs<double> c = coeffsAt(static_cast<int>(n));
        const double xn = x[n];
        // Feedback terms are subtracted, so a1 and a2 carry the sign of the denominator 1 + a1
        // z^-1 + a2 z^-2, the same convention response() uses.
        const double yn = c.b0 * xn + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = xn;
        y2 = y1;
        y1 = yn;
        y[n] = yn;
    }
    return y;
}

// t = 0 gives from and t = 1 gives to. For b0 from setA to setB at t = 0.5: 0.07 + 0.5 * 0.53 =
// 0.335.
Coeffs<double> lerp(const Coeffs<double>& from, const Coeffs<double>& to, double t)
{
    return {from.a1 + t * (to.a1 - from.a1), from.a2 + t * (to.a2 - from.a2), from.b0 + t * (to.b0 - from.b0),
            from.b1 + t * (to.b1 - from.b1), from.b2 + t * (to.b2 - from.b2)};
}

// Widening after rounding to T lets the reference use exactly the coefficients the section holds.
template <typename T> Coeffs<double> toDouble(const Coeffs<T>& c)
{
    return {double(c.a1), double(c.a2), double(c.b0), double(c.b1), double(c.b2)};
}

template <typename T> class DF1ProcessorTest : public ::testing::Test
{
  protected:
    // Float sections accumulate float rounding in the recursion.
    static constexpr double tolerance = std::is_same_v<T, float> ? 2e-5 : 1e-6;
};

using CoeffTypes = ::testing::Types<float, double>;
// Every TYPED_TEST below runs once with float and once with double coefficients.
TYPED_TEST_SUITE(DF1ProcessorTest, CoeffTypes);

} // namespace

TYPED_TEST(DF1ProcessorTest, DefaultSectionPassesAudioThroughUnchanged)
{
    DF1Processor<TypeParam> p;
    // A fresh section has no ramp pending and a glide length of 32 samples.
    EXPECT_EQ(p.samplesRemaining, 0);
    EXPECT_EQ(p.interpolationLength, 32);
    const auto x = noise(300, 1);
    auto left = x, right = noise(300, 2);
    const auto rightIn = right;
    float* ch[2] = {left.data(), right.data()};
    p.process(ch, 2, 300);
    // Bitwise equality: the default coefficients must act as an exact identity on both channels.
    EXPECT_EQ(left, x);
    EXPECT_EQ(right, rightIn);
}

// A gain-only section fed with ones outputs its b0 sample by sample, so the
// output is the coefficient schedule itself. Steps of 1/32 are exact in binary.
TYPED_TEST(DF1ProcessorTest, RampOf32SamplesContinuesTwelveSamplesIntoTheNextBlockOf20)
{
    using T = TypeParam;
    DF1Processor<T> p;
    p.retarget(gainOnly<T>(T(2)));
    EXPECT_EQ(p.samplesRemaining, 32);

    const std::vector<float> ones(20, 1.f);
    const auto first = runMono(p, ones);
    // The step from gain 1 to 2 is 1/32, and sample k uses the coefficient before it advances: k =
    // 0 gives 1, k = 19 gives 1.59375.
    for (int k = 0; k < 20; ++k)
        EXPECT_EQ(first[size_t(k)], 1.f + float(k) / 32.f) << "sample " << k;
    // 32 steps minus the 20 taken in the first block leaves 12.
    EXPECT_EQ(p.samplesRemaining, 12);

    const auto second = runMono(p, ones);
    // The count continues at 20 + k: 1.625 at k = 0 up to 1.96875 at k = 11.
    for (int k = 0; k < 12; ++k)
        EXPECT_EQ(second[size_t(k)], 1.f + float(20 + k) / 32.f) << "sample " << k;
    for (int k = 12; k < 20; ++k)
        EXPECT_EQ(second[size_t(k)], 2.f) << "sample " << k;
    EXPECT_EQ(p.samplesRemaining, 0);
    EXPECT_EQ(p.current, p.target);
}

// With a step that is not exact in binary the ramp must still land on the
// target: from the 13th sample of the second block the target set is used as is.
TYPED_TEST(DF1ProcessorTest, RampEndsExactlyOnTheTarget)
{
    using T = TypeParam;
    DF1Processor<T> p;
    // The step here is (0.3 - 1) / 32, which is not exact in binary, so adding 32 increments need
    // not land on T(0.3); the test demands the target bits themselves.
    p.retarget(gainOnly<T>(T(0.3)));
    const std::vector<float> ones(20, 1.f);
    runMono(p, ones);
    const auto second = runMono(p, ones);
    for (int k = 12; k < 20; ++k)
        EXPECT_EQ(second[size_t(k)], static_cast<float>(T(0.3))) << "sample " << k;
    EXPECT_EQ(p.current, gainOnly<T>(T(0.3)));
}

// All five coefficients glide, each by current + k * increment, whatever the block sizes.
TYPED_TEST(DF1ProcessorTest, AllFiveCoefficientsFollowTheLinearScheduleAcrossBlockSizes)
{
    using T = TypeParam;
    const auto from = toDouble(setA<T>());
    const auto to = toDouble(setB<T>());
    const auto x = noise(200, 7);
    // Sample 0 uses setA exactly, sample 31 is 31/32 of the way to setB, and from sample 32 on
    // setB holds.
    const auto expected = referenceFilter(x, [&](int n) { return n < 32 ? lerp(from, to, n / 32.0) : to; });

    // Sizes 31, 32 and 33 put the end of the 32-sample ramp before, on and after a block boundary.
    // Sizes 1 and 3 split it finely, and 200 runs it all in one call.
    for (int blockSize : {1, 3, 20, 31, 32, 33, 200})
    {
        SCOPED_TRACE(blockSize);
        DF1Processor<T> p;
        // retarget then reset makes setA current with cleared history and no ramp, so the next
        // retarget glides from setA rather than from the default set.
        p.retarget(setA<T>());
        p.reset();
        p.retarget(setB<T>());
        std::vector<float> y = x;
        for (int start = 0; start < 200; start += blockSize)
        {
            float* ch[1] = {y.data() + start};
            // With a block size of 3, the last call gets the 2 samples left, since 200 is not a
            // multiple of 3.
            p.process(ch, 1, std::min(blockSize, 200 - start));
        }
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_NEAR(y[n], expected[n], this->tolerance) << "sample " << n;
    }
}

TYPED_TEST(DF1ProcessorTest, RetargetDuringARampStartsFromTheCoefficientsReached)
{
    using T = TypeParam;
    DF1Processor<T> p;
    p.retarget(gainOnly<T>(T(2)));
    const auto first = runMono(p, std::vector<float>(8, 1.f));
    // After 8 samples the gain has advanced 8 steps of 1/32, to 1.25, while the last output shows
    // only the 7th step.
    EXPECT_EQ(first.back(), 1.f + 7.f / 32.f);

    // After 8 of 32 steps the gain stands at 1.25; the new ramp to 0 takes a full 32 samples.
    p.retarget(gainOnly<T>(T(0)));
    // The new ramp restarts at the full length, not at the 24 steps left of the old one.
    EXPECT_EQ(p.samplesRemaining, 32);
    const auto second = runMono(p, std::vector<float>(40, 1.f));
    for (int k = 0; k < 32; ++k)
        EXPECT_EQ(second[size_t(k)], 1.25f - float(k) * (1.25f / 32.f)) << "sample " << k;
    for (int k = 32; k < 40; ++k)
        EXPECT_EQ(second[size_t(k)], 0.f) << "sample " << k;
}

TYPED_TEST(DF1ProcessorTest, RetargetToTheCurrentTargetStartsNoRamp)
{
    using T = TypeParam;
    DF1Processor<T> idle;
    idle.retarget(Coeffs<T>{});
    // The default target equals Coeffs<T>{}, so nothing changes.
    EXPECT_EQ(idle.samplesRemaining, 0);

    DF1Processor<T> ramping;
    ramping.retarget(setB<T>());
    runMono(ramping, noise(10, 3));
    const auto increment = ramping.increment;
    const auto current = ramping.current;
    ramping.retarget(setB<T>());
    // 10 of 32 samples have run, leaving 22. Retargeting to the set already targeted keeps the
    // ramp as it is, without restarting it or recomputing the step.
    EXPECT_EQ(ramping.samplesRemaining, 22);
    EXPECT_EQ(ramping.increment, increment);
    EXPECT_EQ(ramping.current, current);
}

// Identical input on both channels must give identical output during a ramp;
// a channel also must not depend on the other one (the right channel equals a
// mono run of the same input).
TYPED_TEST(DF1ProcessorTest, BothChannelsSeeTheSameCoefficientSequence)
{
    using T = TypeParam;
    const auto x = noise(50, 11);
    const auto other = noise(50, 12);
    for (int blockSize : {7, 50})
    {
        SCOPED_TRACE(blockSize);
        DF1Processor<T> stereo, mono;
        for (auto* p : {&stereo, &mono})
        {
            p->retarget(setA<T>());
            p->reset();
            p->retarget(setB<T>());
        }
        // The stereo section gets unrelated left input; its right channel must still match the
        // mono section bit for bit.
        auto left = other, right = x, monoData = x;
        // With a block size of 7, the ramp ends inside a block and the last call has a single
        // sample.
        for (int start = 0; start < 50; start += blockSize)
        {
            const int n = std::min(blockSize, 50 - start);
            float* ch[2] = {left.data() + start, right.data() + start};
            stereo.process(ch, 2, n);
            float* m[1] = {monoData.data() + start};
            mono.process(m, 1, n);
        }
        EXPECT_EQ(right, monoData);

        DF1Processor<T> same;
        same.retarget(setB<T>());
        auto l = x, r = x;
        float* ch[2] = {l.data(), r.data()};
        same.process(ch, 2, 50);
        // Equal outputs show that the coefficients advance once per sample for both channels, not
        // once per channel.
        EXPECT_EQ(l, r);
    }
}

TYPED_TEST(DF1ProcessorTest, OutOfPlaceEqualsInPlaceAndLeavesTheInputAlone)
{
    using T = TypeParam;
    DF1Processor<T> a, b;
    a.retarget(setB<T>());
    b.retarget(setB<T>());
    const auto x0 = noise(64, 5), x1 = noise(64, 6);
    auto in0 = x0, in1 = x1;
    std::vector<float> out0(64), out1(64);
    const float* in[2] = {in0.data(), in1.data()};
    float* out[2] = {out0.data(), out1.data()};
    // The out-of-place overload reads the const inputs, writes to out, and must match the in-place
    // call on section b.
    a.process(in, out, 2, 64);

    auto d0 = x0, d1 = x1;
    float* data[2] = {d0.data(), d1.data()};
    b.process(data, 2, 64);

    EXPECT_EQ(out0, d0);
    EXPECT_EQ(out1, d1);
    EXPECT_EQ(in0, x0);
    EXPECT_EQ(in1, x1);
}

TYPED_TEST(DF1ProcessorTest, ResetClearsTheStateAndJumpsToTheTarget)
{
    using T = TypeParam;
    DF1Processor<T> used;
    used.retarget(setA<T>());
    runMono(used, noise(10, 8));
    // The section is 10 samples into a 32-sample ramp, so reset is exercised mid-glide.
    ASSERT_GT(used.samplesRemaining, 0);
    used.reset();
    EXPECT_EQ(used.samplesRemaining, 0);
    // Reset jumps to the target, here setA, instead of finishing the ramp.
    EXPECT_EQ(used.current, setA<T>());
    for (const auto& channel : used.state)
        for (T v : channel)
            EXPECT_EQ(v, T(0));

    // After reset the section behaves like a fresh one that never ramped.
    const auto x = noise(40, 9);
    const auto expected = referenceFilter(x, [](int) { return toDouble(setA<T>()); });
    const auto y = runMono(used, x);
    for (size_t n = 0; n < y.size(); ++n)
        EXPECT_NEAR(y[n], expected[n], this->tolerance);
}

// A zero length would divide by zero; the section then switches at once.
TYPED_TEST(DF1ProcessorTest, ZeroInterpolationLengthSwitchesImmediately)
{
    using T = TypeParam;
    DF1Processor<T> p;
    // Set before retarget, which reads it when starting the ramp.
    p.interpolationLength = 0;
    p.retarget(gainOnly<T>(T(0.5)));
    EXPECT_EQ(p.samplesRemaining, 0);
    const auto y = runMono(p, std::vector<float>(4, 1.f));
    EXPECT_EQ(y, std::vector<float>(4, 0.5f));
}

TYPED_TEST(DF1ProcessorTest, PreconditionsAreReportedAndNothingOutsideTheBuffersIsTouched)
{
    using T = TypeParam;
    DF1Processor<T> p;
    p.retarget(gainOnly<T>(T(0.5)));
    // Reset right away so the gain is 0.5 from the first sample and the checks below can be exact.
    p.reset();
    std::vector<float> c0(8, 1.f), c1(8, 1.f), c2(8, 1.f);
    float* data[3] = {c0.data(), c1.data(), c2.data()};
    {
        AssertionReports reports;
        // With three channels a report is expected; the checks after the scope show the first two
        // channels processed and the third left unchanged.
        p.process(data, 3, 8);
        EXPECT_NE(reports.text().find(failedCheck("numChannels <= 2")), std::string::npos) << reports.text();
    }
    EXPECT_EQ(c0, std::vector<float>(8, 0.5f));
    EXPECT_EQ(c1, std::vector<float>(8, 0.5f));
    EXPECT_EQ(c2, std::vector<float>(8, 1.f)) << "a third channel has no state and must stay untouched";

    const float* in[2] = {c0.data(), c1.data()};
    {
        AssertionReports reports;
        p.process(nullptr, data, 2, 8);
        EXPECT_NE(reports.text().find("with message: in\n"), std::string::npos) << reports.text();
    }
    {
        AssertionReports reports;
        p.process(in, nullptr, 2, 8);
        EXPECT_NE(reports.text().find("with message: out\n"), std::string::npos) << reports.text();
    }
    {
        AssertionReports reports;
        p.process(data, 2, 8);
        // An empty capture means this valid call wrote nothing to standard error.
        EXPECT_EQ(reports.text(), "") << "valid calls report nothing";
    }
}

TYPED_TEST(DF1ProcessorTest, ProcessingAllocatesNothing)
{
    using T = TypeParam;
    DF1Processor<T> p;
    auto l = noise(512, 1), r = noise(512, 2);
    std::vector<float> o0(512), o1(512);
    float* data[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {o0.data(), o1.data()};

    // Counting starts after all buffers are built, so any allocation counted comes from retarget,
    // either process overload or reset.
    testsupport::AllocationCounter counter;
    p.retarget(setA<T>());
    p.process(data, 2, 512);
    p.retarget(setB<T>());
    // Only 100 of the 512 samples are processed, which stops in the middle of the ramp toward
    // setB.
    p.process(in, out, 2, 100);
    p.reset();
    EXPECT_EQ(counter.count(), 0u);
}
