// Once prepared, processing never allocates on the audio thread. The counter
// sees every allocation made on this thread, the hosted plug-in's included
// (the bundle's malloc is this program's). JUCE's hosting code and its VST3
// wrapper allocate a little per block by themselves; a pass-through plug-in on
// the same wrappers measures that share, and the real plug-ins may add nothing.

#include "Conformance.h"

#include "AllocationCounter.h"

namespace conformance
{
namespace
{

constexpr int numBlocks = 40;

// Allocations on this thread during numBlocks blocks after prepareToPlay.
size_t allocationsWhileProcessing(const Bundle& bundle, int numChannels, int blockSize)
{
    auto plugin = load(bundle, 48000.0, blockSize);
    if (plugin == nullptr || !prepare(*plugin, numChannels, 48000.0, blockSize))
        return ~size_t(0);

    const juce::AudioBuffer<float> input = fullScaleNoise(numChannels, blockSize * numBlocks);
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;
    size_t allocations = 0;
    for (int b = 0; b < numBlocks; ++b)
    {
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom(c, 0, input, c, b * blockSize, blockSize);
        testsupport::AllocationCounter counter;
        plugin->processBlock(buffer, midi);
        allocations += counter.count();
    }
    return allocations;
}

Bundle passThroughFor(const Bundle& bundle)
{
    return {"VantorNull", bundle.format, bundle.format == "VST3" ? VANTOR_NULL_VST3 : VANTOR_NULL_LV2};
}

class Allocation : public testing::TestWithParam<Bundle>
{
};

TEST_P(Allocation, ProcessBlockAllocatesNothingBeyondJucesShare)
{
    const Bundle& bundle = GetParam();
    for (const int numChannels : {2, 1})
    {
        if (numChannels == 1 && bundle.format == "LV2")
            continue; // stereo only
        for (const int blockSize : {64, 512, 4096})
        {
            const size_t juceShare = allocationsWhileProcessing(passThroughFor(bundle), numChannels, blockSize);
            const size_t total = allocationsWhileProcessing(bundle, numChannels, blockSize);
            EXPECT_EQ(total, juceShare) << numChannels << " channels, block " << blockSize << ": the plug-in made "
                                        << (total - juceShare) << " allocations in " << numBlocks << " blocks";
        }
    }
}

// The counter does see the plug-in's allocations: preparing builds a new
// processor chain inside the plug-in, on the thread that prepares (this one).
TEST_P(Allocation, CounterSeesThePluginsAllocations)
{
    auto plugin = load(GetParam());
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    juce::MidiBuffer midi;
    plugin->processBlock(buffer, midi);

    size_t quiet = 0;
    {
        testsupport::AllocationCounter counter;
        plugin->processBlock(buffer, midi);
        quiet = counter.count();
    }
    testsupport::AllocationCounter counter;
    plugin->prepareToPlay(44100.0, 512);
    plugin->processBlock(buffer, midi);
    EXPECT_GT(counter.count(), quiet + 10);
}

INSTANTIATE_TEST_SUITE_P(Bundles, Allocation, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
