/*
 * Tests ProcessorChain from setup to processing. Setup builds registered processor types by name,
 * formats them and applies fixed parameter settings. Process then splits each host block at the
 * sample positions of queued property changes and into sub-blocks of at most 1024 samples,
 * applying each change before the sub-block that starts at its position. Test processors
 * registered in SetUp record block sizes, first samples and calls, so the splitting and the order
 * of calls can be read back. Further cases cover unknown types and formats, taming of non-finite
 * input, the denormal mode, allocation-free processing and the parameter dictionary.
 */
#include "AllocationCounter.h"
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "TestProcessors.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>
#include <xmmintrin.h>

using namespace tessera::dspprocessors;
using Chain = ProcessorChain;

namespace
{
class ProcessorChainTest : public testing::Test
{
  protected:
    // Registers the test processor types before each test, so setup can find them by name.
    void SetUp() override { coretest::registerTestProcessors(); }

    // Returns null when the processor at that index is not a T.
    template <typename T> static T* at(const Chain& chain, int index)
    {
        return dynamic_cast<T*>(processorFromHandle(chain.getProcessor(index)));
    }

    static Chain::ProcessorData processor(const char* name, std::vector<Chain::ProcessorParameterData> params = {})
    {
        return {name, std::move(params)};
    }
};

struct Buffer
{
    // Every channel starts filled with value, and the pointer array ends with a null entry after
    // the last channel.
    Buffer(int channels, int samples, float value = 1.0f)
        : data(size_t(channels), std::vector<float>(size_t(samples), value))
    {
        for (auto& channel : data)
            pointers.push_back(channel.data());
        pointers.push_back(nullptr);
    }
    float** channels() { return pointers.data(); }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};
} // namespace

TEST_F(ProcessorChainTest, LongBlocksAreCutIntoSubBlocksOfAtMost1024)
{
    struct Case
    {
        int samples;
        std::vector<int> expected;
    };
    // 3000 samples split as 1024 + 1024 + 952; a zero-length block leads to no process call at
    // all.
    const Case cases[] = {
        {3000, {1024, 1024, 952}}, {1024, {1024}}, {1, {1}}, {2048, {1024, 1024}}, {0, {}},
    };
    for (const Case& c : cases)
    {
        Chain chain;
        chain.setup({processor("TestRecorder")}, 1, 48000.0);
        // At least one sample is allocated, so the zero-length case still has valid channel
        // pointers.
        Buffer buffer(1, std::max(c.samples, 1));
        chain.process(buffer.channels(), c.samples, {});
        EXPECT_EQ(at<coretest::RecorderProcessor>(chain, 0)->blockSizes, c.expected) << c.samples;
    }
}

TEST_F(ProcessorChainTest, ChangesTakeEffectAtTheirSamplePositions)
{
    Chain chain;
    chain.setup({processor("TestGain"), processor("TestRecorder")}, 2, 44100.0);

    Chain::PropertyChangeList changes;
    changes.appendPropertyChange(0, 0, propertyTypeParameter, 0, 2.0f);
    changes.appendPropertyChange(100, 0, propertyTypeParameter, 0, 3.0f);
    changes.appendPropertyChange(100, 0, propertyTypeParameter, 0, 0.5f); // same position: the later wins
    changes.appendPropertyChange(1500, 0, propertyTypeParameter, 0, 4.0f);

    Buffer buffer(2, 3000);
    chain.process(buffer.channels(), 3000, changes);

    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& out = buffer.data[size_t(ch)];
        EXPECT_EQ(out[0], 2.0f);
        EXPECT_EQ(out[99], 2.0f);
        EXPECT_EQ(out[100], 0.5f);
        EXPECT_EQ(out[1499], 0.5f);
        EXPECT_EQ(out[1500], 4.0f);
        EXPECT_EQ(out[2999], 4.0f);
    }
    auto* recorder = at<coretest::RecorderProcessor>(chain, 1);
    // Splits: 0–100 gives 100, 100–1500 gives 1024 + 376, and 1500–3000 gives 1024 + 476, so both
    // change positions and the 1024 limit cut blocks.
    EXPECT_EQ(recorder->blockSizes, (std::vector<int>{100, 1024, 376, 1024, 476}));
    // The second processor sees the first one's output.
    EXPECT_EQ(recorder->firstSampleSeen, (std::vector<float>{2.0f, 0.5f, 0.5f, 4.0f, 4.0f}));
}

TEST_F(ProcessorChainTest, ChangesAddressOneProcessorOrAll)
{
    Chain chain;
    chain.setup({processor("TestGain"), processor("TestGain")}, 1, 48000.0);

    Chain::PropertyChangeList changes;
    changes.appendPropertyChange(0, -1, propertyTypeParameter, 0, 2.0f); // every processor
    changes.appendPropertyChange(0, 1, propertyTypeParameter, 1, 7.0f);  // only the second
    changes.appendPropertyChange(0, 5, propertyTypeParameter, 0, 0.0f);  // beyond the list: ignored
    changes.appendPropertyChange(0, -3, propertyTypeTempo, -1, 90.0f);
    Buffer buffer(1, 10);
    chain.process(buffer.channels(), 10, changes);

    // Both gains received 2 from the -1 change, so 1 * 2 * 2 = 4. Parameter 1 of the first gain
    // keeps its default 5 while the second has 7, and the tempo change with index -3 still reaches
    // both.
    EXPECT_EQ(buffer.data[0][0], 4.0f);
    auto* first = processorFromHandle(chain.getProcessor(0));
    auto* second = processorFromHandle(chain.getProcessor(1));
    EXPECT_EQ(first->getPropertyValue(0, 1), 5.0f);
    EXPECT_EQ(second->getPropertyValue(0, 1), 7.0f);
    EXPECT_EQ(first->getPropertyValue(1, -1), 90.0f);
    EXPECT_EQ(second->getPropertyValue(1, -1), 90.0f);
}

TEST_F(ProcessorChainTest, EmptyBlockAppliesChangesWithoutProcessing)
{
    Chain chain;
    chain.setup({processor("TestRecorder")}, 1, 48000.0);
    Chain::PropertyChangeList changes;
    changes.appendPropertyChange(0, 0, propertyTypeParameter, 0, 12.0f);
    Buffer buffer(1, 1);
    chain.process(buffer.channels(), 0, changes);
    auto* recorder = at<coretest::RecorderProcessor>(chain, 0);
    // The change is applied even though no sub-block is processed.
    EXPECT_TRUE(recorder->blockSizes.empty());
    EXPECT_EQ(recorder->getPropertyValue(0, 0), 12.0f);
}

TEST_F(ProcessorChainTest, SetupBuildsFormatsFixedSettingsAndResetsLast)
{
    Chain chain;
    chain.setup({processor("TestRecorder", {{"ATTACK", 20.0f, 20.0f},   // fixed, any letter case
                                            {"Range", 100.0f, 30.0f},   // amount-controlled: not applied now
                                            {"Missing", 1.0f, 1.0f}})}, // unknown: skipped
                2, 96000.0);
    auto* recorder = at<coretest::RecorderProcessor>(chain, 0);
    // Format comes first, then only the fixed setting (equal start and end values), then reset.
    const std::vector<std::string> expected = {"setFormat 2 2 96000 1024", "parameterChanged 0 20.000000", "reset"};
    EXPECT_EQ(recorder->log, expected);
    EXPECT_EQ(recorder->getPropertyValue(0, 1), 5.0f); // still the default
    // Setup matches names regardless of letter case, so ATTACK set index 0 rather than the
    // lower-case attack at index 2.
    EXPECT_EQ(recorder->getPropertyValue(0, 2), 0.0f); // the colliding lower-case name lost to index 0
    EXPECT_EQ(chain.getNumChannels(), 2);
    EXPECT_EQ(chain.getSampleRate(), 96000.0);
}

TEST_F(ProcessorChainTest, UnknownTypesGetNoPosition)
{
    Chain chain;
    // Unknown types are dropped, so TestGain becomes the chain's processor 0.
    chain.setup({processor("NoSuchEffect"), processor("TestGain")}, 1, 48000.0);
    ASSERT_EQ(chain.getNumProcessors(), 1);

    Chain::PropertyChangeList changes;
    changes.appendPropertyChange(0, 1, propertyTypeParameter, 0, 3.0f); // position 1 in the description misses it
    Buffer buffer(1, 8);
    chain.process(buffer.channels(), 8, changes);
    // No gain was applied, so the sample keeps its 1.0.
    EXPECT_EQ(buffer.data[0][7], 1.0f);

    Chain onlyUnknown;
    onlyUnknown.setup({processor("NoSuchEffect")}, 2, 48000.0);
    EXPECT_EQ(onlyUnknown.getNumProcessors(), 0);
    Buffer passed(2, 8, 0.25f);
    // With no processors, the audio passes through unchanged.
    onlyUnknown.process(passed.channels(), 8, {});
    EXPECT_EQ(passed.data[1][7], 0.25f);
}

TEST_F(ProcessorChainTest, UnsupportedFormatsAreReportedAndPassAudioThrough)
{
    struct Case
    {
        int channels;
        double rate;
        const char* report;
    };
    // Only one or two channels and a positive rate are accepted; otherwise the failed condition is
    // reported and no processor is built, not even the valid TestGain.
    const Case cases[] = {{3, 48000.0, "numChannels == 1 || numChannels == 2"},
                          {0, 48000.0, "numChannels == 1 || numChannels == 2"},
                          {2, 0.0, "sampleRate > 0.0"},
                          {1, -44100.0, "sampleRate > 0.0"}};
    for (const Case& c : cases)
    {
        Chain chain;
        testing::internal::CaptureStderr();
        chain.setup({processor("TestGain", {{"Gain", 3.0f, 3.0f}})}, c.channels, c.rate);
        EXPECT_NE(testing::internal::GetCapturedStderr().find(c.report), std::string::npos);
        EXPECT_EQ(chain.getNumProcessors(), 0);
        Buffer buffer(2, 16, 0.5f);
        chain.process(buffer.channels(), 16, {});
        EXPECT_EQ(buffer.data[0][15], 0.5f);
    }
}

// Processors never see NaN, infinities or absurd levels (they would stick in
// recursive state); ordinary audio, loud overs included, passes untouched.
TEST_F(ProcessorChainTest, NonFiniteAndAbsurdInputIsTamedBeforeTheProcessors)
{
    struct Case
    {
        float in, out;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {{std::numeric_limits<float>::quiet_NaN(), 0.0f},
                          {inf, 1.0e5f},
                          {-inf, -1.0e5f},
                          {1.0e30f, 1.0e5f},
                          {-3.0e7f, -1.0e5f},
                          {0.5f, 0.5f},
                          {-8.0f, -8.0f},
                          {1.0e5f, 1.0e5f}};
    for (const Case& c : cases)
    {
        Chain chain;
        chain.setup({processor("TestGain", {{"Gain", 1.0f, 1.0f}})}, 2, 48000.0);
        Buffer buffer(2, 3000, 0.25f);
        // Sample 2500 lies in the third 1024-sample sub-block, so this checks taming beyond the
        // first sub-block.
        buffer.data[1][2500] = c.in;
        chain.process(buffer.channels(), 3000, {});
        // NaN becomes 0 and anything beyond ±1e5 is clamped to that bound, while neighbours on the
        // same channel and on the other channel stay untouched.
        EXPECT_EQ(buffer.data[1][2500], c.out) << c.in;
        EXPECT_EQ(buffer.data[1][2499], 0.25f);
        EXPECT_EQ(buffer.data[0][2500], 0.25f);
    }
    // With no processors the chain leaves the host's buffer alone.
    Chain empty;
    empty.setup({}, 2, 48000.0);
    Buffer buffer(2, 4, 0.25f);
    buffer.data[0][1] = inf;
    empty.process(buffer.channels(), 4, {});
    EXPECT_EQ(buffer.data[0][1], inf);
}

TEST_F(ProcessorChainTest, MonoChainHandsProcessorsANullSecondChannel)
{
    Chain chain;
    chain.setup({processor("TestRecorder")}, 1, 48000.0);
    Buffer buffer(2, 4);
    chain.process(buffer.channels(), 4, {});
    // The host buffer has two channels, but a mono chain still passes null as the second channel
    // pointer.
    EXPECT_TRUE(at<coretest::RecorderProcessor>(chain, 0)->secondChannelNull);
}

TEST_F(ProcessorChainTest, OutOfOrderChangesAreReportedAndKept)
{
    Chain::PropertyChangeList changes;
    changes.appendPropertyChange(10, 0, 0, 0, 1.0f);
    testing::internal::CaptureStderr();
    // An earlier position is reported through the assertion handler but still appended, so the
    // list keeps the order the changes were given in.
    changes.appendPropertyChange(5, 0, 0, 0, 2.0f);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "changes.size() == 0 || samplePos >= changes.back().samplePosition"),
              std::string::npos);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes.changes[1].samplePosition, 5);
}

namespace
{
// Records the floating-point control word while it processes.
class ModeProbe : public Processor
{
  public:
    static constexpr const char* typeName = "TestModeProbe";
    // Saves the SSE control register, so the test can see the mode in effect inside process.
    void process(float**, int) override { modeDuringProcess = _mm_getcsr(); }
    static inline unsigned modeDuringProcess = 0;
};
} // namespace

TEST_F(ProcessorChainTest, DenormalsAreFlushedDuringProcessingOnly)
{
    // The function-local static registers ModeProbe only once, even when the test is run
    // repeatedly.
    static const bool registered = []
    {
        registerProcessorType(ProcessorTypeEntry::createEntry<ModeProbe>());
        return true;
    }();
    (void)registered;

    const unsigned before = _mm_getcsr();
    // Clearing the 0x8040 bits first shows that process sets them itself and restores the caller's
    // mode afterwards.
    _mm_setcsr(before & ~0x8040u);
    Chain chain;
    chain.setup({processor("TestModeProbe")}, 1, 48000.0);
    Buffer buffer(1, 4);
    chain.process(buffer.channels(), 4, {});
    EXPECT_EQ(ModeProbe::modeDuringProcess & 0x8040u, 0x8040u);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0u);
    // Restores the mode this test found, so later tests are unaffected.
    _mm_setcsr(before);
}

TEST_F(ProcessorChainTest, ProcessingDoesNotAllocate)
{
    Chain chain;
    chain.setup({processor("TestGain"), processor("Null"), processor("TestGain")}, 2, 48000.0);
    Chain::PropertyChangeList changes;
    // Changes every 500 samples rotate over all three processors, Null included, so the 4096
    // samples are split many times.
    for (int i = 0; i < 8; ++i)
        changes.appendPropertyChange(i * 500, i % 3, propertyTypeParameter, 0, 1.0f + 0.1f * float(i));
    Buffer buffer(2, 4096);

    // The counter starts after setup, so only processing is checked for allocations.
    testsupport::AllocationCounter counter;
    chain.process(buffer.channels(), 4096, changes);
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(ProcessorChainTest, DictionaryDescribesEveryTypeExactly)
{
    ProcessorParameterDictionary dictionary;
    // There is one name per registered type, with Null first and without parameters.
    ASSERT_EQ(dictionary.processorNames.size(), processorTypes().size());
    EXPECT_EQ(dictionary.processorNames[0], "Null");
    EXPECT_TRUE(dictionary.parameters[0].empty());

    const auto& attack = dictionary.getParameterInfo("TestRecorder", "Attack");
    EXPECT_EQ(attack.index, 0);
    EXPECT_EQ(attack.defaultValue, 50.0f);
    EXPECT_EQ(attack.maxValue, 100.0f);

    const auto& range = dictionary.getParameterInfo("TestRecorder", "Range");
    EXPECT_EQ(range.index, 1);
    // Minimum 10 and maximum 2 are kept as given, not reordered.
    EXPECT_EQ(range.minValue, 10.0f);
    EXPECT_EQ(range.maxValue, 2.0f);

    // Lookups are exact: the lower-case "attack" is its own parameter, letter case of types matters.
    EXPECT_EQ(dictionary.getParameterInfo("TestRecorder", "attack").index, 2);
    EXPECT_EQ(dictionary.getParameterInfo("TestRecorder", "ATTACK").index, -1);
    EXPECT_EQ(dictionary.getParameterInfo("testrecorder", "Attack").index, -1);
    EXPECT_EQ(dictionary.getParameterInfo("TestRecorder", std::string(40, 'n')).index, -1);
    EXPECT_EQ(dictionary.getParameterInfo("TestRecorder", std::string(31, 'n')).flags, 129);
    // A failed lookup returns an entry with index -1 and an empty name.
    const auto& invalid = dictionary.getParameterInfo("Nothing", "Gain");
    EXPECT_EQ(invalid.index, -1);
    EXPECT_EQ(invalid.name, "");
}
