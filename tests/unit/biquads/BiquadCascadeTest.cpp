/*
 * Checks a cascade of biquad stages: that it starts empty with room already reserved, that its
 * output matches separate DF1Processor sections run one after another, how setTargetCoefficients
 * keeps, retargets, trims and regrows stages with coefficient glides, and that reserved capacity
 * lets pushes and processing run without heap allocation. The tests read internal fields such as
 * _cf, processors, samplesRemaining and state directly. AllocationCounter counts allocations
 * within its scope, and AssertionReports collects assertion failure text so that failedCheck
 * messages can be searched for.
 */
#include "BiquadTestHelpers.h"

#include "AllocationCounter.h"
#include "Utils/DSP/IirBiquadCascade.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tessera::audio::IirBiquadFilter;
using biquadtest::AssertionReports;
using biquadtest::failedCheck;

namespace
{

// Three different coefficient sets, so replacing one set with another is always a change of
// target.
const Coeffs<double> lowPass{-1.2, 0.5, 0.07, 0.15, 0.08};
const Coeffs<double> resonant{-0.3, 0.8, 0.6, -0.4, 0.25};
const Coeffs<double> highPass{-0.9, 0.3, 0.55, -1.1, 0.55};

// Uniform noise in [-1, 1). A fixed seed makes each buffer repeatable, and different seeds give
// the channels different content.
std::vector<float> noise(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(static_cast<size_t>(n));
    for (auto& x : v)
        x = dist(rng);
    return v;
}

} // namespace

TEST(BiquadCascadeTest, StartsEmptyWithRoomForFourStages)
{
    BiquadCascade<double> cascade;
    EXPECT_EQ(cascade.getNumStages(), 0);
    // Room for four stages exists before any push, so the first push of up to four stages needs no
    // allocation.
    EXPECT_GE(cascade._cf.capacity(), 4u);
    EXPECT_GE(cascade.processors.capacity(), 4u);
    EXPECT_EQ(cascade.interpolationLength, 32);

    // With no stages the out-of-place form writes nothing and the in-place form changes nothing.
    const auto x = noise(16, 1);
    // The output is prefilled with 7 so that any write would show.
    std::vector<float> out(16, 7.f);
    const float* in[1] = {x.data()};
    float* o[1] = {out.data()};
    cascade.process(in, o, 1, 16);
    EXPECT_EQ(out, std::vector<float>(16, 7.f));
    auto data = x;
    float* d[1] = {data.data()};
    cascade.process(d, 1, 16);
    EXPECT_EQ(data, x);
}

TEST(BiquadCascadeTest, ProcessesItsStagesInSeries)
{
    BiquadCascade<double> cascade;
    cascade.setTargetCoefficients({lowPass, resonant, highPass});
    ASSERT_EQ(cascade.getNumStages(), 3);
    cascade.reset();

    // Reference result: three separate sections with the same coefficients, each reset, run one
    // after another in place.
    DF1Processor<double> s0, s1, s2;
    for (auto [section, c] : {std::pair{&s0, lowPass}, {&s1, resonant}, {&s2, highPass}})
    {
        section->retarget(c);
        section->reset();
    }

    const auto l = noise(256, 2), r = noise(256, 3);
    auto el = l, er = r;
    float* e[2] = {el.data(), er.data()};
    for (auto* s : {&s0, &s1, &s2})
        s->process(e, 2, 256);

    // Out of place: the input stays as it was and the output equals the sections in series.
    std::vector<float> ol(256), orr(256);
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};
    // Copied before processing, so the copy starts from the same reset state and can check the
    // in-place form against the same reference.
    BiquadCascade<double> copy = cascade;
    cascade.process(in, out, 2, 256);
    EXPECT_EQ(ol, el);
    EXPECT_EQ(orr, er);

    auto dl = l, dr = r;
    float* d[2] = {dl.data(), dr.data()};
    copy.process(d, 2, 256);
    EXPECT_EQ(dl, el);
    EXPECT_EQ(dr, er);
}

TEST(BiquadCascadeTest, PushRetargetsOnlyChangedStagesAndResizesTheSeries)
{
    BiquadCascade<double> cascade;
    cascade.setTargetCoefficients({lowPass, resonant});
    ASSERT_EQ(cascade.getNumStages(), 2);
    // New stages start at pass-through and glide for the full default of 32 samples.
    for (const auto& p : cascade.processors)
        EXPECT_EQ(p.samplesRemaining, 32) << "new stages glide in from pass-through";

    auto x = noise(64, 4);
    float* d[1] = {x.data()};
    cascade.process(d, 1, 64);
    // This is stage 0's state after 64 samples. The next push keeps stage 0's coefficients, so
    // this state must survive it.
    const auto stage0State = cascade.processors[0].state[0][1];

    cascade.setTargetCoefficients({lowPass, highPass});
    // Stage 0's 32-sample ramp finished within the 64 samples, and an unchanged target starts no
    // new ramp; stage 1's new target starts a fresh 32-sample glide.
    EXPECT_EQ(cascade.processors[0].samplesRemaining, 0);
    EXPECT_EQ(cascade.processors[0].state[0][1], stage0State) << "an unchanged stage keeps running";
    EXPECT_EQ(cascade.processors[1].samplesRemaining, 32);
    EXPECT_EQ(cascade.processors[1].target, highPass);

    // Shrinking to one stage keeps the first stage and retargets it. Growing again creates stage 1
    // anew with zero state, instead of bringing back the removed stage.
    cascade.setTargetCoefficients({resonant});
    ASSERT_EQ(cascade.getNumStages(), 1);
    EXPECT_EQ(cascade.processors[0].target, resonant);

    cascade.setTargetCoefficients({resonant, lowPass});
    ASSERT_EQ(cascade.getNumStages(), 2);
    EXPECT_EQ(cascade.processors[1].current, Coeffs<double>{}) << "a regrown stage starts as pass-through";
    EXPECT_EQ(cascade.processors[1].state[0][1], 0.0);
}

TEST(BiquadCascadeTest, InterpolationLengthAppliesToTheNextRetargetOnly)
{
    BiquadCascade<double> cascade;
    cascade.setTargetCoefficients({lowPass, resonant});
    auto x = noise(10, 5);
    float* d[1] = {x.data()};
    cascade.process(d, 1, 10);
    // After 10 of the 32 samples each ramp has 22 left; changing the length must not alter the
    // running step or the remaining count.
    const auto increment = cascade.processors[0].increment;

    cascade.setInterpolationLength(100);
    EXPECT_EQ(cascade.interpolationLength, 100);
    for (const auto& p : cascade.processors)
    {
        EXPECT_EQ(p.interpolationLength, 100);
        EXPECT_EQ(p.samplesRemaining, 22) << "a running ramp keeps its pace";
    }
    EXPECT_EQ(cascade.processors[0].increment, increment);

    // Stage 0 changes target and glides over the new length of 100; stage 2 is newly created and
    // also takes 100.
    cascade.setTargetCoefficients({highPass, resonant, lowPass});
    EXPECT_EQ(cascade.processors[0].samplesRemaining, 100);
    EXPECT_EQ(cascade.processors[2].interpolationLength, 100) << "stages created later get the cascade's length";
    EXPECT_EQ(cascade.processors[2].samplesRemaining, 100);
}

TEST(BiquadCascadeTest, ReservedStagesAreFilledWithoutAllocatingAndOverflowIsReported)
{
    BiquadCascade<float> cascade;
    cascade.allocateForNumStages(8);
    cascade.allocateForNumStages(2);
    EXPECT_EQ(cascade.getNumStages(), 0) << "reserving creates no stages";
    EXPECT_GE(cascade._cf.capacity(), 8u) << "reserving never shrinks";
    EXPECT_GE(cascade.processors.capacity(), 8u);

    const std::vector<Coeffs<float>> eight(8, Coeffs<float>{-0.5f, 0.1f, 0.4f, 0.1f, 0.1f});
    {
        // Within this scope, a push of exactly the eight reserved stages must neither allocate nor
        // trip the capacity assertion.
        AssertionReports reports;
        testsupport::AllocationCounter counter;
        cascade.setTargetCoefficients(eight);
        EXPECT_EQ(counter.count(), 0u);
        EXPECT_EQ(reports.text(), "");
    }
    EXPECT_EQ(cascade.getNumStages(), 8);

    // A copy keeps the room it may need on the audio thread.
    const BiquadCascade<float> copy = cascade;
    EXPECT_GE(copy._cf.capacity(), 8u);
    EXPECT_GE(copy.processors.capacity(), 8u);

    // Nine exceeds the reserve of eight, so the check of coeffs.size() against _cf.capacity() is
    // reported, yet the push still completes by growing.
    const std::vector<Coeffs<float>> nine(9, Coeffs<float>{-0.5f, 0.1f, 0.4f, 0.1f, 0.1f});
    {
        AssertionReports reports;
        cascade.setTargetCoefficients(nine);
        EXPECT_NE(reports.text().find(failedCheck("coeffs.size() <= _cf.capacity()")), std::string::npos)
            << reports.text();
    }
    EXPECT_EQ(cascade.getNumStages(), 9) << "the cascade stays usable by growing";
}

TEST(BiquadCascadeTest, ProcessingAndPushingWithinCapacityAllocateNothing)
{
    BiquadCascade<double> cascade;
    const std::vector<Coeffs<double>> four{lowPass, resonant, highPass, lowPass};
    const std::vector<Coeffs<double>> two{resonant, highPass};
    auto l = noise(1024, 6), r = noise(1024, 7);
    std::vector<float> ol(1024), orr(1024);
    float* d[2] = {l.data(), r.data()};
    const float* in[2] = {l.data(), r.data()};
    float* out[2] = {ol.data(), orr.data()};

    // The whole sequence must stay within the initial four-stage room and allocate nothing:
    // growing to four, shrinking to two, regrowing to four, changing the glide length, processing
    // in place and out of place, and resetting.
    testsupport::AllocationCounter counter;
    cascade.setTargetCoefficients(four);
    cascade.process(d, 2, 1024);
    cascade.setTargetCoefficients(two);
    cascade.process(in, out, 2, 1024);
    cascade.setTargetCoefficients(four);
    cascade.setInterpolationLength(64);
    cascade.process(d, 1, 1024);
    cascade.reset();
    EXPECT_EQ(counter.count(), 0u);
}
