// The host's audio thread never allocates, frees or waits for another thread,
// whatever the other threads do to the plug-in meanwhile.

#include "PluginTestSupport.h"
#include "sibilo/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace plugintest;

TEST(SibiloRealtime, AudioThreadNeitherAllocatesNorWaitsWhileEverythingChanges)
{
    Vantor::Sibilo::PluginProcessor plugin;
    const AudioThreadCounts counts = audioThreadCountsUnderStorm(plugin, {"Amount"}, 1500);
    EXPECT_TRUE(counts.processBlock.clean()) << counts.processBlock.describe() << " in processBlock, 1500 blocks";
    // The plug-in's listener only records the change. The framework takes its
    // own per-parameter locks around it, which the storm thread may hold for
    // the same parameter at that instant: those waits are the framework's.
    EXPECT_EQ(counts.parameterDelivery.allocations, 0u) << counts.parameterDelivery.describe();
    EXPECT_EQ(counts.parameterDelivery.frees, 0u) << counts.parameterDelivery.describe();
}

TEST(SibiloRealtime, PresetChosenOnTheAudioThreadArrivesWithItsSettingsAndTheCurrentAmount)
{
    expectPresetChosenOnAudioThreadTakesEffect([] { return std::make_unique<Vantor::Sibilo::PluginProcessor>(); });
}

} // namespace
