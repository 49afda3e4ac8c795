/*
 * Checks the processor registry and the parameter handling of the Processor base class: which type
 * names exist and in which order, how createProcessor matches names, and how handles are checked
 * and released. Each test first registers the test-only types through the fixture, then creates
 * processors by name and reaches them through processorFromHandle. The property tests use the test
 * recorder, whose callbacks are logged as text, to show clamping, change notification,
 * out-of-range reads and name truncation. One test runs every registered type through non-finite
 * values and a short noise signal. Handles the registry did not make must be reported on stderr
 * and left untouched.
 */
#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "TestProcessors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace tessera::dspprocessors;

namespace
{
// registerTestProcessors registers only on its first call, so running it in every SetUp adds the
// test types once for the whole program.
class Registry : public testing::Test
{
  protected:
    void SetUp() override { coretest::registerTestProcessors(); }
};

// Ties a handle's lifetime to a scope: the constructor creates the processor by type name and the
// destructor deletes it, even when an ASSERT ends the test early. get() looks the handle up again
// on every call, and dynamic_cast gives null when the processor is not a T.
template <typename T> struct Owned
{
    explicit Owned(const char* name) : handle(createProcessor(name)) {}
    ~Owned() { deleteProcessor(handle); }
    T* get() const { return dynamic_cast<T*>(processorFromHandle(handle)); }
    ProcessorHandle handle;
};
} // namespace

TEST_F(Registry, BuiltInTypesComeFirstInTheirFixedOrder)
{
    const auto& types = processorTypes();
    ASSERT_GE(types.size(), 1u);
    EXPECT_STREQ(types[0].name, "Null");

    // Types built so far keep their places relative to each other, whichever are still missing.
    const std::vector<std::string> fixedOrder = {"Null",      "SyncDelay", "LowHighCut", "ParametricEqBand",
                                                 "NoiseGate", "Doubler",   "VfdnReverb", "Compressor",
                                                 "Rotary",    "DeEsser",   "Tunalo",     "Mastering"};
    // lastPosition and builtIn walk the registry once. Each built-in name must not come before an
    // earlier built-in in fixedOrder, and must sit at index builtIn, so no program type can come
    // between two built-ins.
    size_t lastPosition = 0;
    size_t builtIn = 0;
    for (const auto& type : types)
    {
        const auto found = std::find(fixedOrder.begin(), fixedOrder.end(), type.name);
        if (found == fixedOrder.end())
            continue; // types a program registers itself come after the built-in ones
        const size_t position = size_t(found - fixedOrder.begin());
        EXPECT_GE(position, lastPosition) << type.name << " is out of its place";
        EXPECT_EQ(&type - types.data(), std::ptrdiff_t(builtIn)) << type.name << " comes after a type of a program";
        lastPosition = position;
        ++builtIn;
    }
    // Every built-in other than Null must be present somewhere; with the loop above, this pins
    // them all to the front in the listed order.
    for (const char* name : {"SyncDelay", "LowHighCut", "ParametricEqBand", "NoiseGate", "Doubler", "VfdnReverb",
                             "Compressor", "Rotary", "DeEsser", "Tunalo", "Mastering"})
        EXPECT_NE(std::find_if(types.begin(), types.end(),
                               [&](const ProcessorTypeEntry& e) { return std::string(e.name) == name; }),
                  types.end())
            << name;
}

// The built-in types and their parameter names are what effect descriptions
// and the plug-in layer address; both are pinned here, in registry order.
TEST_F(Registry, BuiltInTypesAndTheirParameterNames)
{
    struct Type
    {
        const char* name;
        std::vector<std::string> parameters;
    };
    // The Mastering names are built rather than listed: 11 global names, 10 per band for bands 0
    // to 4 written as "band | suffix" (band 0 with SOLO gives "0 | SOLO"), 2 limiter names, 6 each
    // for Low and High, and 4 clipper names, which makes 79 in all.
    std::vector<std::string> mastering = {
        "AGC On",          "AGC Target (dB)", "AGC Lift Speed (s)", "AGC Fall Speed (s)", "AGC Detected (dB)",
        "AGC Gain (dB)",   "Input gain (dB)", "Crossover A (Hz)",   "Crossover B (Hz)",   "Crossover C (Hz)",
        "Crossover D (Hz)"};
    for (const char* band : {"0", "1", "2", "3", "4"})
        for (const char* suffix :
             {"SOLO", "Stereo Width (%)", "Comp GR (dB)", "Comp Ratio", "Comp Thres (dB)", "Comp Attack (ms)",
              "Comp Release (ms)", "Gain (dB)", "Exciter Drive (%)", "Exciter Mix (%)"})
            mastering.push_back(std::string(band) + " | " + suffix);
    mastering.push_back("Limiter Low/High split");
    mastering.push_back("Limiters Look Ahead (ms)");
    for (const char* group : {"Low", "High"})
        for (const char* suffix : {"SOLO", "Gain (dB)", "GR (dB)", "Attack (ms)", "Release (ms)", "Thres (dB)"})
            mastering.push_back(std::string(group) + " | " + suffix);
    for (const char* name : {"Clipper Active", "Clipper Hot", "Clipper Threshold (dB)", "Clipper Soft (%)"})
        mastering.push_back(name);

    const Type expected[] = {
        {"Null", {}},
        {"SyncDelay",
         {"WetLevel", "DelayL", "DelayR", "FeedbackL", "FeedbackR", "CrossfeedLtoR", "CrossfeedRtoL", "HighpassL",
          "LowpassL", "HighpassR", "LowpassR"}},
        {"LowHighCut", {"SteepSlope", "LowCut", "HighCut"}},
        {"ParametricEqBand", {"Freq", "Gain", "Q"}},
        {"NoiseGate", {"GainReduction", "Threshold", "Hysteresis", "Range", "Attack", "Hold", "Release", "Lookahead"}},
        {"Doubler",
         {"LevelDry", "DetuneL", "DetuneR", "LevelL", "LevelR", "DelayMsL", "DelayMsR", "PanL", "PanR"}},
        {"VfdnReverb",
         {"Quality",  "VelvetIn", "VelvetOut", "DryLevel",    "LateLevel",  "ERDirect",     "ERtoLate",
          "PreDelay", "Stereo",   "ModFreq",   "ModAmp",      "ModType",    "ReverbTimeMs", "LateRoomScale",
          "TimeLow",  "TimeMid",  "TimeHigh",  "FeedbackTop", "LowMidFreq", "MidHighFreq",  "LowCut",
          "HighCut",  "PeakFreq", "PeakGain",  "PeakQ"}},
        {"Compressor",
         {"GainReduction", "InputGain", "OutputGain", "Attack", "Release", "Ratio", "Threshold", "Softknee", "SCLowCut",
          "SCHighCut", "RmsWindowMs", "LookAhead", "Oversample"}},
        {"Rotary",
         {"DryLevel", "WetLevel", "Frequency", "VolumeAmount", "VolumePhase", "FilterAmount", "FilterPhase",
          "PitchAmount", "PitchPhase", "StereoPhase", "WetLowCut", "WetHighCut"}},
        {"DeEsser",
         {"Reduction", "FreqLow", "FreqHigh", "ListenDetection", "Threshold", "Strength", "MaxReduction", "Attack",
          "LookAhead"}},
        {"Tunalo",
         {"Attack", "Min Pitch (Hz)", "Max Pitch (Hz)", "Tuning (Hz)", "Hysteresis", "NoteA", "NoteBb", "NoteB",
          "NoteC", "NoteDb", "NoteD", "NoteEb", "NoteE", "NoteF", "NoteGb", "NoteG", "NoteAb"}},
        {"Mastering", mastering},
    };

    const auto& types = processorTypes();
    ASSERT_GE(types.size(), std::size(expected));
    // Each expected type is created by name and its parameters are read through getParameterInfo
    // in index order, so both the count and the name at each index are pinned.
    for (size_t k = 0; k < std::size(expected); ++k)
    {
        ASSERT_STREQ(types[k].name, expected[k].name) << "position " << k;
        // Owned deletes the processor at the end of each iteration, also when an ASSERT below
        // stops the test.
        Owned<ProcessorBase> processor(expected[k].name);
        ProcessorBase* p = processor.get();
        ASSERT_NE(p, nullptr) << expected[k].name;
        ASSERT_EQ(p->getNumParameters(), int(expected[k].parameters.size())) << expected[k].name;
        for (int i = 0; i < p->getNumParameters(); ++i)
        {
            ParameterInfo info{};
            p->getParameterInfo(i, &info);
            EXPECT_EQ(info.name, expected[k].parameters[size_t(i)]) << expected[k].name << " parameter " << i;
        }
    }
    // Whatever follows was registered by the program itself.
    for (size_t k = std::size(expected); k < types.size(); ++k)
        for (const Type& t : expected)
            EXPECT_STRNE(types[k].name, t.name);
}

// Matching ignores case but needs the whole name, so "NULL" and "testgain" create a processor
// while a prefix, a trailing space, an extra letter or an empty name do not. deleteProcessor is
// also called on the null handles of the failing cases.
TEST_F(Registry, TypeNamesMatchWholeAndIgnoringCase)
{
    struct Case
    {
        const char* name;
        bool creates;
    };
    const Case cases[] = {
        {"Null", true}, {"NULL", true},   {"null", true},   {"testgain", true}, {"TESTRECORDER", true}, {"", false},
        {"Nul", false}, {"Null ", false}, {"NullX", false}, {"TestGai", false}, {"Unknown", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorHandle handle = createProcessor(c.name);
        EXPECT_EQ(handle != nullptr, c.creates);
        deleteProcessor(handle);
    }
    EXPECT_EQ(createProcessor(nullptr), nullptr);
}

// The recorder's second parameter has a min of 10 and a max of 2. setPropertyValue clamps between
// the two ends whatever their order, so 20 gives 10, 0 gives 2, and 7 stays as it is.
TEST_F(Registry, SetPropertyClampsIntoTheRangeInEitherOrder)
{
    Owned<coretest::RecorderProcessor> recorder("TestRecorder");
    struct Case
    {
        int index;
        float value;
        float expected;
    };
    const Case cases[] = {
        {0, 150.0f, 100.0f}, {0, -5.0f, 0.0f}, {0, 42.5f, 42.5f}, // ordered range
        {1, 20.0f, 10.0f},   {1, 0.0f, 2.0f},  {1, 7.0f, 7.0f},   // min 10, max 2
    };
    for (const Case& c : cases)
    {
        recorder.get()->setPropertyValue(propertyTypeParameter, c.index, c.value);
        EXPECT_EQ(recorder.get()->getPropertyValue(propertyTypeParameter, c.index), c.expected)
            << "index " << c.index << " value " << c.value;
    }
}

// For every registered type, test types included, each parameter and the tempo are fed NaN, -NaN,
// +inf and -inf. Each write must print a report and leave the value that was read before it
// unchanged.
TEST_F(Registry, NonFiniteValuesAreReportedAndNeverStoredByAnyProcessor)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float badValues[] = {std::nanf(""), -std::nanf(""), inf, -inf};
    for (const ProcessorTypeEntry& type : processorTypes())
    {
        SCOPED_TRACE(type.name);
        const ProcessorHandle handle = createProcessor(type.name);
        ProcessorBase* processor = processorFromHandle(handle);
        ASSERT_NE(processor, nullptr);
        ASSERT_TRUE(processor->setFormat(2, 2, 48000.0, 256));

        for (float bad : badValues)
        {
            for (int index = -1; index < processor->getNumParameters(); ++index)
            {
                // Index -1 is used with propertyTypeTempo for the tempo; every other index
                // addresses a parameter.
                const bool tempo = index < 0;
                const int type = tempo ? propertyTypeTempo : propertyTypeParameter;
                const float before = processor->getPropertyValue(type, index);
                testing::internal::CaptureStderr();
                processor->setPropertyValue(type, index, bad);
                const std::string err = testing::internal::GetCapturedStderr();
                EXPECT_NE(err.find("non-finite value for property"), std::string::npos) << index << " " << bad;
                EXPECT_EQ(processor->getPropertyValue(type, index), before) << index << " " << bad;
            }
        }

        // Still processing: finite noise in, finite audio out.
        std::vector<float> left(256), right(256);
        float* channels[] = {left.data(), right.data()};
        for (int block = 0; block < 40; ++block)
        {
            for (size_t i = 0; i < left.size(); ++i)
            {
                // The pattern (i*7919 + block*31) % 200 / 100 - 1 stays within [-1, 0.99]. For
                // example, i 1 in block 0 gives 119 and so 0.19. The right channel is the negation
                // of the left.
                left[i] = float((i * 7919 + size_t(block) * 31) % 200) / 100.0f - 1.0f;
                right[i] = -left[i];
            }
            processor->process(channels, 256);
            for (size_t i = 0; i < left.size(); ++i)
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << block << " " << i;
        }
        deleteProcessor(handle);
    }
}

// Callbacks must fire only when the stored value changes. Setting the default 50, a value that
// clamps to the current 100, the initial tempo 120, or 96 a second time produces nothing, and an
// unknown type or index is ignored.
TEST_F(Registry, OnlyRealChangesReachTheCallbacks)
{
    Owned<coretest::RecorderProcessor> recorder("TestRecorder");
    auto* p = recorder.get();
    p->setPropertyValue(propertyTypeParameter, 0, 50.0f);  // the default: no call
    p->setPropertyValue(propertyTypeParameter, 0, 100.0f); // call with 100
    p->setPropertyValue(propertyTypeParameter, 0, 500.0f); // clamps to 100, unchanged: no call
    p->setPropertyValue(propertyTypeTempo, -1, 120.0f);    // the initial tempo: no call
    p->setPropertyValue(propertyTypeTempo, -1, 96.0f);
    p->setPropertyValue(propertyTypeTempo, -1, 96.0f);
    p->setPropertyValue(2, 0, 3.0f);                      // unknown type
    p->setPropertyValue(propertyTypeParameter, 99, 3.0f); // bad index
    p->setPropertyValue(propertyTypeParameter, -1, 3.0f);

    // std::to_string writes a float with six decimals, hence "100.000000".
    const std::vector<std::string> expected = {"parameterChanged 0 100.000000", "tempoChanged 96.000000"};
    EXPECT_EQ(p->log, expected);
    EXPECT_EQ(p->getPropertyValue(propertyTypeTempo, -1), 96.0f);
}

// Type 0 reads parameters, as the default 50 at index 0 shows. An index outside 0..3 or an unknown
// type reads 0 instead of touching the table.
TEST_F(Registry, ReadsOutsideTheTableGiveZero)
{
    Owned<coretest::RecorderProcessor> recorder("TestRecorder");
    auto* p = recorder.get();
    EXPECT_EQ(p->getNumParameters(), 4);
    EXPECT_EQ(p->getPropertyValue(0, -1), 0.0f);
    EXPECT_EQ(p->getPropertyValue(0, 4), 0.0f);
    EXPECT_EQ(p->getPropertyValue(2, 0), 0.0f);
    EXPECT_EQ(p->getPropertyValue(0, 0), 50.0f);
}

// The 40-character name must come back as 31 'n' bytes and a terminator in a buffer that was
// filled with 0x7f beforehand, so leftover fill bytes would show up in the string. flags and
// maxValue are copied as RecorderProcessor set them.
TEST_F(Registry, ParameterInfoTruncatesNamesTo31Bytes)
{
    Owned<coretest::RecorderProcessor> recorder("TestRecorder");
    ParameterInfo info;
    std::memset(&info, 0x7f, sizeof(info));
    recorder.get()->getParameterInfo(3, &info);
    EXPECT_EQ(std::string(info.name), std::string(31, 'n'));
    EXPECT_EQ(info.flags, 129);
    EXPECT_EQ(info.maxValue, 1.0f);

    // Bad indices leave the info untouched.
    ParameterInfo untouched;
    // The fill pattern makes any write to the copy show up in the byte comparison after the two
    // bad-index calls.
    std::memset(&untouched, 0x55, sizeof(untouched));
    ParameterInfo copy = untouched;
    recorder.get()->getParameterInfo(4, &copy);
    recorder.get()->getParameterInfo(-1, &copy);
    EXPECT_EQ(std::memcmp(&copy, &untouched, sizeof(copy)), 0);
}

// NullProcessor keeps the base defaults: no latency, not tempo-synced, no parameters, and 0 for
// any read. setFormat accepts a negative rate and a zero block size, and process leaves the
// samples as they were even with a null second channel.
TEST_F(Registry, DefaultsOfTheBaseAndNullProcessor)
{
    Owned<NullProcessor> null("Null");
    // Prefilled with values other than the defaults, so the call must write both fields for the
    // checks to pass.
    ProcessingInfoStruct info{77, true};
    null.get()->getProcessingInfo(&info);
    EXPECT_EQ(info.latencySamples, 0);
    EXPECT_FALSE(info.tempoSynced);
    EXPECT_EQ(null.get()->getNumParameters(), 0);
    EXPECT_EQ(null.get()->getPropertyValue(1, -1), 0.0f);
    EXPECT_TRUE(null.get()->setFormat(7, 3, -1.0, 0));

    float samples[4] = {1, 2, 3, 4};
    float* channels[] = {samples, nullptr};
    null.get()->process(channels, 4);
    EXPECT_EQ(samples[3], 4.0f);

    // GainProcessor overrides only process, so its processing info comes from the base class as
    // well.
    Owned<coretest::GainProcessor> gain("TestGain");
    ProcessingInfoStruct gainInfo{5, true};
    gain.get()->getProcessingInfo(&gainInfo);
    EXPECT_EQ(gainInfo.latencySamples, 0);
    EXPECT_FALSE(gainInfo.tempoSynced);
}

TEST_F(Registry, ForeignHandlesAreReportedAndLeftAlone)
{
    // A processor built on the stack has a valid address but was never registered, so a lookup
    // gives null and delete only prints a report; it keeps its value 2 afterwards.
    coretest::GainProcessor notFromRegistry;
    notFromRegistry.setPropertyValue(0, 0, 2.0f);

    testing::internal::CaptureStderr();
    EXPECT_EQ(processorFromHandle(&notFromRegistry), nullptr);
    deleteProcessor(&notFromRegistry);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dspprocessors: accessing a processor handle not created by dspprocessors."), std::string::npos);
    EXPECT_NE(err.find("dspprocessors: trying to delete a processor not created by dspprocessors."), std::string::npos);
    // The report also contains the text of the check that failed.
    EXPECT_NE(err.find("processorsCreated.find(handle) != processorsCreated.end()"), std::string::npos);
    EXPECT_EQ(notFromRegistry.getPropertyValue(0, 0), 2.0f); // still alive and unchanged

    // A deleted handle is foreign from then on.
    ProcessorHandle handle = createProcessor("Null");
    deleteProcessor(handle);
    testing::internal::CaptureStderr();
    EXPECT_EQ(processorFromHandle(handle), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("accessing a processor handle"), std::string::npos);

    // Null is silently ignored by delete.
    testing::internal::CaptureStderr();
    deleteProcessor(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
