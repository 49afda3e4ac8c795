// The audio-thread probe under a storm of preset changes, state restores and
// automation: clean for the shell as it is, and it does catch a shell that
// builds a chain on the audio thread, as the plug-ins once did.

#include "PluginTestSupport.h"
#include "ShellProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace plugintest;

std::vector<std::pair<std::string, std::string>> presets()
{
    return {{"one_xml", effectText("One", {{"DeEsser", {{"MaxReduction", "6"}}}})},
            {"two_xml", effectText("Two", {{"DeEsser", {{"MaxReduction", "12"}}}, {"Null", {}}})}};
}

// Rebuilds its chain whenever "Amount" moves, on whatever thread handles it.
class RebuildingShell : public ShellProcessor
{
  public:
    RebuildingShell() : ShellProcessor(presets(), "One") {}
    void handleParameterChange(const juce::String& id, float value) override
    {
        ShellProcessor::handleParameterChange(id, value);
        if (id == "Amount")
            updateChain();
    }
};

TEST(ShellRealtime, ProbeIsCleanForTheShellAndCatchesAChainBuiltOnTheAudioThread)
{
    {
        ShellProcessor shell(presets(), "One");
        const AudioThreadCounts counts = audioThreadCountsUnderStorm(shell, {"Amount"}, 400);
        EXPECT_TRUE(counts.processBlock.clean()) << counts.processBlock.describe();
        EXPECT_EQ(counts.parameterDelivery.allocations + counts.parameterDelivery.frees, 0u);
    }
    {
        RebuildingShell planted;
        const AudioThreadCounts counts = audioThreadCountsUnderStorm(planted, {"Amount"}, 400);
        EXPECT_GT(counts.processBlock.allocations, 0u) << counts.processBlock.describe();
        EXPECT_GT(counts.processBlock.frees, 0u) << counts.processBlock.describe();
    }
}

} // namespace
