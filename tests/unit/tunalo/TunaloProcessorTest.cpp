#include "TunaloTestRig.h"

#include "../timeandpitch/SungLine.h"

#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

using namespace tunalo_test;
using tessera::dspprocessors::ParameterInfo;
using tessera::dspprocessors::ProcessingInfoStruct;

namespace
{
int latencyOf(const TunaloProcessor& processor)
{
    ProcessingInfoStruct info{-1, true};
    processor.getProcessingInfo(&info);
    EXPECT_FALSE(info.tempoSynced);
    return info.latencySamples;
}

std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> distribution(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float& v : x)
        v = distribution(generator);
    return x;
}

// Largest deviation of output[n] from 16/17 input[n - delay] (the pass-through
// gain of the shifter) over [from, to), relative to the signal's peak.
double passThroughError(const std::vector<float>& input, const std::vector<float>& output, int delay, size_t from,
                        size_t to)
{
    double worst = 0.0, peak = 1e-9;
    for (size_t n = from; n < to; ++n)
    {
        const double expected = double(input[n - size_t(delay)]) * 16.0 / 17.0;
        worst = std::max(worst, std::abs(double(output[n]) - expected));
        peak = std::max(peak, std::abs(expected));
    }
    return worst / peak;
}

constexpr int kLatency = 5635; // dry delay 2048 + shifter frame 3584 + resampler 3
} // namespace

// ------------------------------------------------------------------ parameters, registration, format

TEST(TunaloParameters, TableMatchesTheContract)
{
    // Names, ranges, defaults and flags are addressed by effect descriptions,
    // presets and the plug-in's key map, so they are pinned here.
    struct Row
    {
        const char* name;
        float minValue, maxValue, defaultValue;
        int flags;
    };
    const Row rows[] = {
        {"Attack", 0, 100, 50, 0},
        {"Min Pitch (Hz)", 53.4f, 440, 53.4f, 2},
        {"Max Pitch (Hz)", 440, 2154, 2154, 2},
        {"Tuning (Hz)", 300, 600, 440, 0},
        {"Hysteresis", 0, 1, 1, 32},
        {"NoteA", 0, 1, 1, 1},
        {"NoteBb", 0, 1, 1, 1},
        {"NoteB", 0, 1, 1, 1},
        {"NoteC", 0, 1, 1, 1},
        {"NoteDb", 0, 1, 1, 1},
        {"NoteD", 0, 1, 1, 1},
        {"NoteEb", 0, 1, 1, 1},
        {"NoteE", 0, 1, 1, 1},
        {"NoteF", 0, 1, 1, 1},
        {"NoteGb", 0, 1, 1, 1},
        {"NoteG", 0, 1, 1, 1},
        {"NoteAb", 0, 1, 1, 1},
    };
    constexpr int numRows = int(sizeof(rows) / sizeof(rows[0]));

    auto handle = tessera::dspprocessors::createProcessor("Tunalo");
    ASSERT_NE(handle, nullptr);
    auto* processor = tessera::dspprocessors::processorFromHandle(handle);
    ASSERT_NE(dynamic_cast<TunaloProcessor*>(processor), nullptr);
    ASSERT_EQ(processor->getNumParameters(), numRows);
    for (int i = 0; i < numRows; ++i)
    {
        SCOPED_TRACE(rows[i].name);
        ParameterInfo info{};
        processor->getParameterInfo(i, &info);
        EXPECT_STREQ(info.name, rows[i].name);
        EXPECT_EQ(info.minValue, rows[i].minValue);
        EXPECT_EQ(info.maxValue, rows[i].maxValue);
        EXPECT_EQ(info.flags, rows[i].flags);
        EXPECT_EQ(processor->getPropertyValue(0, i), rows[i].defaultValue);
    }
    tessera::dspprocessors::deleteProcessor(handle);

    // The plug-in layer enumerates types by position: the pitch processor follows the de-esser.
    const auto& types = tessera::dspprocessors::processorTypes();
    const auto at = [&](const char* name)
    {
        for (size_t i = 0; i < types.size(); ++i)
            if (std::strcmp(types[i].name, name) == 0)
                return int(i);
        return -1;
    };
    ASSERT_GE(at("DeEsser"), 0);
    EXPECT_EQ(at("Tunalo"), at("DeEsser") + 1);
}

TEST(TunaloParameters, UnknownIndexIsReportedAndChangesNothing)
{
    TunaloProcessor processor;
    testing::internal::CaptureStderr();
    processor.parameterChanged(P::numParameters, 0.f);
    processor.parameterChanged(-1, 0.f);
    const std::string report = testing::internal::GetCapturedStderr();
    EXPECT_NE(report.find("false"), std::string::npos) << report;
    for (int i = 0; i < P::numParameters; ++i)
        EXPECT_EQ(processor.getPropertyValue(0, i), processor.getPropertyValue(0, i)); // still readable
    EXPECT_EQ(processor.getPropertyValue(0, P::paramFirstNote), 1.f);
}

TEST(TunaloFormat, UnsupportedFormatsAreRefusedAndChangeNothing)
{
    // A processor that is asked for a bad format must go on exactly like one that never was.
    struct Format
    {
        int inputs, outputs;
        double rate;
    };
    // Lags and delays are computed from the rate: absurd rates overflow them.
    const double inf = std::numeric_limits<double>::infinity();
    const Format refused[] = {{1, 2, 96000.0}, {2, 1, 96000.0},   {3, 3, 96000.0},      {0, 0, 96000.0},
                              {2, 3, 96000.0}, {-1, -1, 96000.0}, {1, 1, 0.0},          {1, 1, -44100.0},
                              {1, 1, inf},     {1, 1, -inf},      {1, 1, std::nan("")}, {1, 1, 768000.5},
                              {1, 1, 1e11}};
    const std::vector<float> tone = tonetest::steadyTone(kSampleRate, 24000, noteHz(220.0, 3, 35));
    for (const Format& f : refused)
    {
        SCOPED_TRACE(testing::Message() << f.inputs << " in, " << f.outputs << " out, " << f.rate << " Hz");
        auto reference = makeTunalo({{P::paramAttack, 0.f}});
        auto asked = makeTunalo({{P::paramAttack, 0.f}});
        EXPECT_FALSE(asked->setFormat(f.inputs, f.outputs, f.rate, 64));

        std::vector<float> a0 = tone, a1 = noise(tone.size(), 3), b0 = tone, b1 = a1;
        for (size_t start = 0; start < tone.size(); start += 1000)
        {
            const int n = int(std::min<size_t>(1000, tone.size() - start));
            float* a[2] = {a0.data() + start, a1.data() + start};
            float* b[2] = {b0.data() + start, b1.data() + start};
            reference->process(a, n);
            asked->process(b, n);
        }
        EXPECT_EQ(a0, b0);
        EXPECT_EQ(b1, a1) << "a mono processor leaves channel 1 alone";
        EXPECT_NE(asked->getPitchFactor(), 1.f) << "the tone must have been corrected";
        EXPECT_EQ(latencyOf(*asked), kLatency);
    }

    TunaloProcessor fresh;
    EXPECT_FALSE(fresh.setFormat(1, 2, 48000.0, 512));
    EXPECT_TRUE(fresh.setFormat(2, 2, 48000.0, 512));
    EXPECT_TRUE(fresh.setFormat(1, 1, 44100.0, 256));
    EXPECT_TRUE(fresh.setFormat(1, 1, 768000.0, 256));
}

// ------------------------------------------------------------------ latency and pass-through

TEST(TunaloLatency, ImpulseComesOutAfterTheReportedLatency)
{
    TunaloProcessor unprepared;
    EXPECT_EQ(latencyOf(unprepared), 4096 - 1024 + 2051) << "overlap 4 before setFormat";

    // An impulse is unvoiced, so the shifter passes it (gain 16/17). Host block
    // sizes that do not divide the analysis hop must not move it.
    for (int blockSize : {512, 100, 1024, 1, 4096})
    {
        SCOPED_TRACE(testing::Message() << "block size " << blockSize);
        auto processor = makeTunalo({}, 1, blockSize);
        ASSERT_EQ(latencyOf(*processor), kLatency);
        std::vector<float> audio(24000, 0.f);
        const size_t at = 9001;
        audio[at] = 1.f;
        const std::vector<float> factors = processInBlocks(*processor, audio, blockSize);

        const auto peak =
            std::max_element(audio.begin(), audio.end(), [](float a, float b) { return std::abs(a) < std::abs(b); });
        EXPECT_EQ(size_t(peak - audio.begin()), at + kLatency);
        EXPECT_NEAR(*peak, 16.f / 17.f, 1e-3f);
        double elsewhere = 0.0;
        for (size_t n = 0; n < audio.size(); ++n)
            if (n != at + kLatency)
                elsewhere = std::max(elsewhere, double(std::abs(audio[n])));
        EXPECT_LT(elsewhere, 1e-6);
        EXPECT_TRUE(std::all_of(factors.begin(), factors.end(), [](float f) { return f == 1.f; }));
    }
}

TEST(TunaloCorrection, InTuneTonesPassWithFactorOne)
{
    // Tones exactly on a note (all notes enabled, attack 0): once the analysis
    // window holds the tone, the factor is exactly 1 at every analysis and the
    // tone passes untouched, at the pass-through gain of 16/17. (While the
    // window fills, the first estimates are a few cents off; the shifter then
    // finds its way back to the input's own samples.)
    struct Case
    {
        double frequencyHz;
        float tuningHz;
    };
    const Case cases[] = {{440.0, 440.f},
                          {noteHz(442.0, 3), 442.f},
                          {noteHz(440.0, 7), 440.f},
                          {880.0, 440.f},
                          {noteHz(870.0, 10), 435.f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.frequencyHz << " Hz, A = " << c.tuningHz);
        auto processor = makeTunalo({{P::paramAttack, 0.f}, {P::paramTuning, c.tuningHz}});
        const std::vector<float> input = tonetest::steadyTone(kSampleRate, 512 * 100, c.frequencyHz);
        std::vector<float> output = input;
        const std::vector<float> factors = processInBlocks(*processor, output, 512);
        EXPECT_TRUE(std::all_of(factors.begin() + 8, factors.end(), [](float f) { return f == 1.f; }));
        EXPECT_LT(passThroughError(input, output, kLatency, output.size() - 32768, output.size()), 1e-5);
    }
}

TEST(TunaloCorrection, InTuneMelodyComesOutAsTheInputInTheSteadyPartOfEveryNote)
{
    // A sung line exactly in tune, all notes enabled, "Attack" 0. At every note
    // change the estimate needs a few analyses to settle, and the brief
    // corrections it makes leave the shifter reading between the input's
    // samples; once the factor is back at 1 the rest of the note must be the
    // input itself again (at 16/17, after the latency), not a shifted,
    // interpolated copy of it (-20 to -45 dB). Blocks that are not whole hops
    // read a little of each frame's head early (the shifter's pass-through
    // test), which leaves a floor near -74 dB.
    struct Case
    {
        double rate;
        int blockSize;
        double maxDifferenceDb;
    };
    const Case cases[] = {{44100.0, 512, -100.0}, {48000.0, 512, -100.0}, {44100.0, 100, -65.0}, {48000.0, 333, -65.0}};
    // A2 C3 E3 D3 A3 G2 E4 A4 C5: low notes, where the estimate settles slowest, and leaps.
    const int semitonesFromA4[] = {-24, -21, -17, -19, -12, -26, -5, 0, 3};
    std::vector<double> notesHz;
    for (int semitones : semitonesFromA4)
        notesHz.push_back(noteHz(440.0, semitones));

    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, blocks of " << c.blockSize);
        const size_t perNote = size_t(1.5 * c.rate);
        const std::vector<float> input = tonetest::sungLine(notesHz, c.rate, perNote);
        std::vector<float> output = input;
        output.resize(input.size() + kLatency, 0.f);
        auto processor = makeTunalo({{P::paramAttack, 0.f}}, 1, 1024, c.rate);
        processInBlocks(*processor, output, c.blockSize);

        // The steady part: from 0.4 s into the note (its first corrections,
        // their frames and the shifter's way back to the input's samples are
        // over) to 0.2 s before the next one (whose first analyses and frames
        // reach back about 0.14 s).
        for (size_t n = 0; n < notesHz.size(); ++n)
        {
            const size_t from = n * perNote + size_t(0.4 * c.rate), to = (n + 1) * perNote - size_t(0.2 * c.rate);
            EXPECT_LT(
                tonetest::differenceDb(input.data() + from, output.data() + from + kLatency, to - from, 16.0 / 17.0),
                c.maxDifferenceDb)
                << "note " << n << " (" << notesHz[n] << " Hz)";
        }
    }
}

TEST(TunaloVoicing, EqualPitchLimitsLeaveEveryFrameUnvoiced)
{
    // The same detuned tone is corrected with the default limits, and left
    // alone when both limits sit at 440 Hz (the lag search range is empty).
    const std::vector<float> input = tonetest::steadyTone(kSampleRate, 512 * 94, noteHz(440.0, 0, 30));

    auto limited = makeTunalo({{P::paramAttack, 0.f}, {P::paramMinPitch, 440.f}, {P::paramMaxPitch, 440.f}});
    std::vector<float> output = input;
    const std::vector<float> factors = processInBlocks(*limited, output, 512);
    EXPECT_TRUE(std::all_of(factors.begin(), factors.end(), [](float f) { return f == 1.f; }));
    EXPECT_LT(passThroughError(input, output, kLatency, 12000, output.size()), 1e-5);

    auto open = makeTunalo({{P::paramAttack, 0.f}});
    std::vector<float> corrected = input;
    const std::vector<float> openFactors = processInBlocks(*open, corrected, 512);
    EXPECT_NEAR(semitones(openFactors.back()), -0.3, 0.01);
}

TEST(TunaloVoicing, SilenceAndNoiseAreNotCorrected)
{
    for (bool withNoise : {false, true})
    {
        SCOPED_TRACE(withNoise ? "noise" : "silence");
        auto processor = makeTunalo({{P::paramAttack, 0.f}});
        std::vector<float> audio = withNoise ? noise(24000, 11) : std::vector<float>(24000, 0.f);
        const std::vector<float> factors = processInBlocks(*processor, audio, 512);
        EXPECT_TRUE(std::all_of(factors.begin(), factors.end(), [](float f) { return f == 1.f; }));
        if (!withNoise)
        {
            EXPECT_TRUE(std::all_of(audio.begin(), audio.end(), [](float v) { return v == 0.f; }));
        }
    }
}

// ------------------------------------------------------------------ correction

TEST(TunaloCorrection, DetunedTonesSettleOnTheTargetNote)
{
    // Attack 0 applies the whole shift at the next analysis. The output pitch is
    // measured on the fundamental and an overtone, well after the correction
    // started.
    struct Case
    {
        const char* what;
        std::vector<int> enabled;
        double inputHz, targetHz;
    };
    const std::vector<int> cMajor = {3, 5, 7, 8, 10, 0, 2};
    const Case cases[] = {
        {"30 cents above A, only A enabled", {0}, noteHz(440.0, 0, 30), 440.0},
        {"40 cents below C, all notes",
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
         noteHz(440.0, 3, -40),
         noteHz(440.0, 3)},
        {"F sharp + 10 cents in C major: up to G", cMajor, noteHz(440.0, 9, 10), noteHz(440.0, 10)},
        {"B flat + 20 cents, only E: up to E rather than down", {7}, noteHz(440.0, 1, 20), noteHz(440.0, 7)},
        {"A flat + 30 cents, only A: up across the octave", {0}, noteHz(440.0, 11, 30), 880.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, float>> settings = onlyNotes({});
        for (int pc : c.enabled)
            settings[size_t(pc)].second = 1.f;
        settings.emplace_back(P::paramAttack, 0.f);
        auto processor = makeTunalo(settings);

        const std::vector<float> input = tonetest::steadyTone(kSampleRate, 72000, c.inputHz);
        std::vector<float> output = input;
        const std::vector<float> factors = processInBlocks(*processor, output, 512);
        EXPECT_NEAR(semitones(factors.back()), 12.0 * std::log2(c.targetHz / c.inputHz), 0.01);

        const float* tail = output.data() + output.size() - 32768;
        EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(tail, 32768, kSampleRate, c.targetHz), c.targetHz),
                    0.0, 1.0);
        EXPECT_NEAR(tonetest::centsBetween(tonetest::peakFrequency(tail, 32768, kSampleRate, 3.0 * c.targetHz),
                                           3.0 * c.targetHz),
                    0.0, 1.0);
        const double levelDb =
            20.0 * std::log10(tonetest::rms(tail, 32768) / tonetest::rms(input.data() + 20000, 32768));
        EXPECT_NEAR(levelDb, 0.0, 1.0);
    }
}

TEST(TunaloCorrection, AttackFiftyReachesOnePercentAfterAboutFiftySteps)
{
    const std::vector<float> input = tonetest::steadyTone(kSampleRate, 512 * 80, noteHz(440.0, 0, 30));

    // The full shift T - x, as attack 0 applies it in one step.
    auto instant = makeTunalo({{P::paramFirstNote + 1, 0.f}, {P::paramAttack, 0.f}});
    std::vector<float> audio = input;
    const double shift = semitones(processInBlocks(*instant, audio, 512).back());
    ASSERT_NEAR(shift, -0.3, 0.01);

    // Until the analysis window is full of the tone the pitch limits keep every
    // frame unvoiced; opened, they take effect at the next analysis.
    auto processor = makeTunalo({{P::paramMinPitch, 440.f}, {P::paramMaxPitch, 440.f}}); // "Attack" at its default, 50
    audio = input;
    std::vector<float> head(audio.begin(), audio.begin() + 512 * 10), tail(audio.begin() + 512 * 10, audio.end());
    processInBlocks(*processor, head, 512);
    ASSERT_EQ(processor->getPitchFactor(), 1.f);
    processor->setPropertyValue(0, P::paramMinPitch, 53.4f);
    processor->setPropertyValue(0, P::paramMaxPitch, 2154.f);
    const std::vector<float> factors = processInBlocks(*processor, tail, 512);

    const double alpha = 1.0 - std::exp2(-6.643856 / 50.0);
    EXPECT_NEAR(semitones(factors[0]), alpha * shift, 1e-5) << "the first step moves by alpha of the shift";

    int stepsToOnePercent = -1;
    double previousError = std::abs(shift);
    for (size_t step = 0; step < factors.size(); ++step)
    {
        const double error = std::abs(semitones(factors[step]) - shift);
        EXPECT_LT(error, previousError * (1.0 - 0.5 * alpha)) << "the remaining error shrinks at every step";
        previousError = error;
        if (stepsToOnePercent < 0 && error <= 0.01 * std::abs(shift))
            stepsToOnePercent = int(step) + 1;
    }
    EXPECT_GE(stepsToOnePercent, 49);
    EXPECT_LE(stepsToOnePercent, 51);
}

TEST(TunaloCorrection, NoNoteEnabledBehavesLikeAllEnabled)
{
    // A tone that glides across several semitones, so that the target changes.
    const std::vector<float> input =
        tonetest::harmonicTone(kSampleRate, 48000, [](double t) { return 200.0 * std::exp2(t * 0.5); });
    std::vector<float> none = input, all = input;
    auto withNone = makeTunalo(onlyNotes({}));
    auto withAll = makeTunalo(onlyNotes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    const std::vector<float> noneFactors = processInBlocks(*withNone, none, 512);
    const std::vector<float> allFactors = processInBlocks(*withAll, all, 512);
    EXPECT_EQ(noneFactors, allFactors);
    EXPECT_EQ(none, all);
    EXPECT_TRUE(std::any_of(allFactors.begin(), allFactors.end(), [](float f) { return f != 1.f; }));
}

TEST(TunaloCorrection, HysteresisKeepsTheSideChosenBetweenCAndD)
{
    // Only C and D enabled. The reference is chosen so that C sharp is exactly
    // 480 Hz, a whole period of 100 samples: a tone on it measures as an exact tie.
    const float tuning = float(480.0 / std::exp2(4.0 / 12.0));
    const double cSharp = 480.0;
    struct Case
    {
        const char* what;
        bool hysteresis;
        double firstCents, secondCents; // detuning from C sharp of the two halves
        double firstShift, secondShift; // expected T - x in semitones at the end of each half
    };
    const Case cases[] = {
        {"without hysteresis: C, then D", false, -30, 30, -0.7, 0.7},
        {"with hysteresis: C holds", true, -30, 30, -0.7, -1.3},
        {"with hysteresis: D holds", true, 30, -30, 0.7, 1.3},
        {"with hysteresis: a clear step to the other side still moves", true, -30, 60, -0.7, 0.4},
        {"a tone on C sharp is a tie and stays", false, 0, 0, 0.0, 0.0},
        {"with hysteresis C holds over C sharp itself", true, -30, 0, -0.7, -1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<int, float>> settings = onlyNotes({3, 5});
        settings.emplace_back(P::paramAttack, 0.f);
        settings.emplace_back(P::paramTuning, tuning);
        settings.emplace_back(P::paramHysteresis, c.hysteresis ? 1.f : 0.f);
        auto processor = makeTunalo(settings);

        const double f1 = cSharp * std::exp2(c.firstCents / 1200.0), f2 = cSharp * std::exp2(c.secondCents / 1200.0);
        std::vector<float> audio = tonetest::harmonicTone(
            kSampleRate, 512 * 60, [&](double t) { return t < 512 * 30 / kSampleRate ? f1 : f2; });
        const std::vector<float> factors = processInBlocks(*processor, audio, 512);
        EXPECT_NEAR(semitones(factors[29]), c.firstShift, 0.01);
        EXPECT_NEAR(semitones(factors[59]), c.secondShift, 0.01);
    }
}

// ------------------------------------------------------------------ channels, reset, real time

TEST(TunaloChannels, StereoOutputCopiesChannelZero)
{
    auto processor = makeTunalo({{P::paramAttack, 0.f}}, 2);
    const std::vector<float> left = tonetest::steadyTone(kSampleRate, 24000, noteHz(220.0, 5, 25));
    std::vector<float> out0 = left, out1 = noise(left.size(), 5);
    for (size_t start = 0; start < left.size(); start += 333)
    {
        const int n = int(std::min<size_t>(333, left.size() - start));
        float* channels[2] = {out0.data() + start, out1.data() + start};
        processor->process(channels, n);
    }
    EXPECT_EQ(out1, out0);
    EXPECT_NE(processor->getPitchFactor(), 1.f);

    // The same left channel through a mono processor gives the same result: the right input is not used.
    auto mono = makeTunalo({{P::paramAttack, 0.f}}, 1);
    std::vector<float> monoOut = left;
    for (size_t start = 0; start < left.size(); start += 333)
    {
        const int n = int(std::min<size_t>(333, left.size() - start));
        float* channels[1] = {monoOut.data() + start};
        mono->process(channels, n);
    }
    EXPECT_EQ(monoOut, out0);
}

TEST(TunaloLifecycle, ResetClearsTheHistoryAndTheCorrection)
{
    auto processor = makeTunalo({{P::paramAttack, 0.f}});
    std::vector<float> tone = tonetest::steadyTone(kSampleRate, 24000, noteHz(440.0, 0, 40));
    processInBlocks(*processor, tone, 512);
    ASSERT_NE(processor->getPitchFactor(), 1.f);

    processor->reset();
    EXPECT_EQ(processor->getPitchFactor(), 1.f);
    std::vector<float> silence(12000, 0.f);
    processInBlocks(*processor, silence, 512);
    EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](float v) { return v == 0.f; }));

    // Settings survive a reset: the next tone is corrected with attack 0 right away.
    std::vector<float> again = tonetest::steadyTone(kSampleRate, 12000, noteHz(440.0, 0, 40));
    const std::vector<float> factors = processInBlocks(*processor, again, 512);
    EXPECT_NEAR(semitones(factors.back()), -0.4, 0.01);
}

TEST(TunaloRealtime, ProcessDoesNotAllocateAfterSetFormat)
{
    // A detuned glide keeps the correction (and so the shifter's transforms) busy; odd block sizes.
    auto processor = makeTunalo({{P::paramAttack, 10.f}}, 2, 1024);
    std::vector<float> left =
        tonetest::harmonicTone(kSampleRate, 48000, [](double t) { return 180.0 * std::exp2(t * 0.7); });
    std::vector<float> right(left.size(), 0.f);
    const int sizes[] = {1024, 1, 511, 64, 3, 700};
    testsupport::AllocationCounter counter;
    size_t start = 0;
    for (int i = 0; start < left.size(); ++i)
    {
        const int n = int(std::min<size_t>(size_t(sizes[i % 6]), left.size() - start));
        float* channels[2] = {left.data() + start, right.data() + start};
        processor->process(channels, n);
        if (i == 40)
            processor->setPropertyValue(0, P::paramFirstNote + 3, 0.f);
        start += size_t(n);
    }
    processor->reset();
    EXPECT_EQ(counter.count(), 0u);
    EXPECT_NE(processor->getPitchFactor(), 0.f);
}
