/*
 * Checks the tunalo pitch arithmetic directly, without running audio. It covers three things:
 * turning a period in samples into a position against the tuning reference, choosing a target note
 * from a 12-bit enabled-note mask with optional hysteresis, and mapping Attack to a per-analysis
 * smoothing coefficient. In the hysteresis test one offset variable is threaded through
 * consecutive chooseTargetNote calls, so the order of rows within a sequence matters.
 */
#include "TunaloTestRig.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tunalo_test;
namespace tunalo = tessera::dspprocessors::tunalo;

TEST(TunaloPitchPosition, CentsNearestClassAndPositionWithinTheOctave)
{
    // Periods at whole-cent distances from the reference, across octaves, at
    // the rounding boundaries (halves go away from zero) and with another reference.
    struct Case
    {
        double frequencyHz;
        float tuningHz;
        float cents;
        int nearestClass;
        float withinOctave;
    };
    // Cents are whole numbers, and withinOctave is those rounded cents over 100, folded into the
    // octave. For example, 440 Hz against 442 gives -7.85 cents, which reads as -8 and so as -0.08
    // rather than 11.92. Likewise 2000 Hz gives 2621.3 cents, then 2621, then 26.21 minus 24,
    // which is 2.21.
    const Case cases[] = {
        {440.0, 440.f, 0.f, 0, 0.f},
        {220.0, 440.f, -1200.f, 0, 0.f},
        {noteHz(220.0, 0, 30), 440.f, -1170.f, 0, 0.3f},
        {noteHz(440.0, 1), 440.f, 100.f, 1, 1.f},         // B flat
        {noteHz(440.0, -1), 440.f, -100.f, 11, 11.f},     // A flat, below the reference
        {noteHz(440.0, 3, -20), 440.f, 280.f, 3, 2.8f},   // C, 20 cents flat
        {noteHz(440.0, 0, 50), 440.f, 50.f, 1, 0.5f},     // half a semitone: rounds up to B flat
        {noteHz(440.0, 0, -50), 440.f, -50.f, 11, 11.5f}, // and down to A flat
        {noteHz(440.0, 0, 49), 440.f, 49.f, 0, 0.49f},
        {noteHz(110.0, 7, 12), 440.f, -1688.f, 7, 7.12f}, // E two octaves down
        {442.0, 442.f, 0.f, 0, 0.f},
        {440.0, 442.f, -8.f, 0, -0.08f},
        {noteHz(2000.0, 0), 440.f, 2621.f, 2, 2.21f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frequencyHz << " Hz against " << c.tuningHz);
        // The input is a lag (period in samples), not a frequency, so each case is converted
        // through the sample rate first. The float rounding of the lag must stay well inside half
        // a cent.
        const float lag = float(kSampleRate / c.frequencyHz);
        const tunalo::PitchPosition p = tunalo::pitchPositionFromLag(lag, kSampleRate, c.tuningHz);
        EXPECT_EQ(p.cents, c.cents);
        EXPECT_EQ(p.nearestClass, c.nearestClass);
        EXPECT_NEAR(p.withinOctave, c.withinOctave, 1e-5f);
        // withinOctave always lies within half a semitone of nearestClass. That is why a position
        // just below class 0 stays negative instead of wrapping to near 12.
        EXPECT_LE(std::abs(p.withinOctave - float(p.nearestClass)), 0.5f + 1e-6f);
    }
}

TEST(TunaloTargetNote, NearestAllowedNoteAcrossTheOctave)
{
    struct Case
    {
        const char* what;
        std::vector<int> enabled;
        int nearestClass;
        float withinOctave;
        float target;
    };
    // Targets are in semitones in the same frame as withinOctave and are not wrapped. A result of
    // 12 is the next octave's A, and -5 is the E below.
    const Case cases[] = {
        {"enabled nearest note", {0}, 0, 0.3f, 0.f},
        {"every note enabled", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 5, 4.7f, 5.f},
        {"no note enabled: nearest semitone", {}, 8, 8.4f, 8.f},
        {"only A, from A flat: up across the octave", {0}, 11, 11.3f, 12.f},
        {"only A, from B flat: down", {0}, 1, 0.9f, 0.f},
        {"only G and A, from A flat just below the middle", {0, 10}, 11, 10.9f, 10.f},
        {"C major, from F sharp: nearer G", {3, 5, 7, 8, 10, 0, 2}, 9, 9.2f, 10.f},
        {"C major, from C sharp: nearer C", {3, 5, 7, 8, 10, 0, 2}, 4, 3.7f, 3.f},
        {"only E, from A: down five rather than up seven", {7}, 0, 0.f, -5.f},
        {"only E, from B flat: up six rather than down six", {7}, 1, 1.1f, 7.f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Bit pc of the mask enables pitch class pc, counted from the reference A (0). An empty
        // mask falls back to the nearest semitone.
        uint32_t bits = 0;
        for (int pc : c.enabled)
            bits |= 1u << pc;
        float offset = 0.f;
        // The cents field is left at 0; each row supplies the class and the position directly.
        const tunalo::PitchPosition pitch{0.f, c.nearestClass, c.withinOctave};
        EXPECT_EQ(tunalo::chooseTargetNote(pitch, bits, false, offset), c.target);
    }
}

TEST(TunaloTargetNote, HysteresisBetweenCAndD)
{
    // Only C (3) and D (5) enabled; C sharp (4) lies between them. Each row is
    // one analysis step; the offset carries from row to row within a sequence.
    struct Step
    {
        float withinOctave;
        bool hysteresis;
        float target;
        float offsetAfter;
    };
    struct Sequence
    {
        const char* what;
        float offsetBefore;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        {"without hysteresis the nearer side wins",
         0.f,
         {{3.8f, false, 3.f, -0.5f}, {4.2f, false, 5.f, 0.5f}, {3.6f, false, 3.f, -0.5f}, {4.49f, false, 5.f, 0.5f}}},
        {"exactly on C sharp is a tie: stays on C sharp, no side stored",
         0.f,
         {{4.f, false, 4.f, 0.f}, {4.f, true, 4.f, 0.f}}},
        {"with hysteresis off a stored side is ignored, and a tie clears it", -0.5f, {{4.f, false, 4.f, 0.f}}},
        {"with hysteresis C, once chosen, holds across the whole semitone",
         0.f,
         {{3.7f, true, 3.f, -0.5f}, {4.f, true, 3.f, -0.5f}, {4.3f, true, 3.f, -0.5f}, {4.49f, true, 3.f, -0.5f}}},
        {"with hysteresis D, once chosen, holds likewise",
         0.f,
         {{4.3f, true, 5.f, 0.5f}, {4.f, true, 5.f, 0.5f}, {3.51f, true, 5.f, 0.5f}}},
        {"an enabled nearest note clears the stored side",
         0.f,
         {{3.7f, true, 3.f, -0.5f}, {5.2f, true, 5.f, 0.f}, {3.9f, true, 3.f, -0.5f}}},
        {"switching hysteresis off decides on the sung pitch again",
         0.f,
         {{3.7f, true, 3.f, -0.5f}, {4.3f, false, 5.f, 0.5f}}},
    };
    // Bits 3 and 5 are C and D, so C sharp (4) is the only class strictly between them.
    const uint32_t bits = (1u << 3) | (1u << 5);
    for (const Sequence& s : sequences)
    {
        SCOPED_TRACE(s.what);
        // offset is read and written by chooseTargetNote. -0.5 records that the lower side was
        // taken, +0.5 the upper side, and 0 no side.
        float offset = s.offsetBefore;
        for (const Step& step : s.steps)
        {
            // The nearest class is derived by rounding, as the position code would. For example,
            // 4.49 gives 4, so it still counts as C sharp.
            const tunalo::PitchPosition pitch{0.f, int(std::lround(step.withinOctave)), step.withinOctave};
            EXPECT_EQ(tunalo::chooseTargetNote(pitch, bits, step.hysteresis, offset), step.target)
                << "at " << step.withinOctave;
            EXPECT_EQ(offset, step.offsetAfter) << "at " << step.withinOctave;
        }
    }
}

TEST(TunaloSmoothing, AttackCountsAnalysisStepsToOnePercent)
{
    // An attack of zero or below gives a coefficient of 1, so the whole correction is applied at
    // once.
    EXPECT_EQ(tunalo::smoothingFromAttack(0.f), 1.f);
    EXPECT_EQ(tunalo::smoothingFromAttack(-3.f), 1.f);
    for (float attack : {1.f, 5.f, 20.f, 50.f, 100.f})
    {
        const float alpha = tunalo::smoothingFromAttack(attack);
        EXPECT_GT(alpha, 0.f);
        EXPECT_LT(alpha, 1.f);
        // alpha is 1 - 0.01^(1/attack), which leaves 1% of a step remaining after attack analyses.
        EXPECT_NEAR(std::pow(1.0 - double(alpha), double(attack)), 0.01, 1e-5) << "attack " << attack;
    }
    // Worked example: 0.01^(1/50) = exp(-4.605 × 0.02), which is about 0.912, so alpha is about
    // 0.0880.
    EXPECT_NEAR(tunalo::smoothingFromAttack(50.f), 0.0880, 5e-4);
}
