/*
 * Saved-state tests for the Sibilo plug-in: they pin the exact text a fresh instance writes, check
 * that a saved block restores preset and Amount and saves back identically, that restoring builds
 * exactly one new chain, and that a block written for another plug-in changes nothing.
 */
#include "PluginTestSupport.h"

#include "sibilo/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace plugintest;
using Vantor::Sibilo::PluginProcessor;

TEST(SibiloState, FreshInstanceSavesItsTwoParameters)
{
    // The exact text pins the framework's serialisation that hosts keep in
    // their projects (it orders the parameters by identifier): a change here
    // breaks every saved session.
    PluginProcessor plugin;
    EXPECT_EQ(stateText(savedState(plugin)),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Sibilo\" Version=\"0.9.0\">"
              "<PARAM id=\"Amount\" value=\"67.0\"/><PARAM id=\"Preset\" value=\"0.0\"/></Vantor>");
}

TEST(SibiloState, SaveLoadSaveIsByteIdentical)
{
    PluginProcessor source;
    // Preset index 4 is the one restored below as "Steel Guitar"; Amount is set after it, so the
    // restored value must survive the preset's own settings.
    setParameter(source, "Preset", 4.0f);
    setParameter(source, "Amount", 81.25f);
    const std::vector<char> first = savedState(source);

    PluginProcessor restored;
    restored.setStateInformation(first.data(), int(first.size()));
    EXPECT_EQ(restored.getCurrentEffect().name, "Steel Guitar");
    EXPECT_EQ(getParameter(restored, "Amount"), 81.25f);
    // The second save must equal the first byte for byte, so restoring neither drops nor reorders
    // anything.
    EXPECT_EQ(savedState(restored), first);
}

TEST(SibiloState, RestoringSelectsTheStoredPresetAndAmount)
{
    PluginProcessor source;
    // The index is looked up by name, so the test holds if presets are reordered.
    setParameter(source, "Preset", float(source.getPresetNames().indexOf("Male Voice")));
    setParameter(source, "Amount", 50.0f);
    const std::vector<char> block = savedState(source);

    PluginProcessor plugin;
    // One block first, so the count taken next already includes the chain the fresh instance
    // started with.
    runOneBlock(plugin);
    const int built = plugin.getNumChainsBuilt();
    plugin.setStateInformation(block.data(), int(block.size()));
    // Restoring builds exactly one chain, not one per restored parameter.
    EXPECT_EQ(plugin.getNumChainsBuilt(), built + 1);
    runOneBlock(plugin);
    EXPECT_EQ(plugin.getCurrentEffect().name, "Male Voice");
    // value_or(0.0f) turns a missing processor or parameter into a clear mismatch rather than a
    // crash.
    EXPECT_NEAR(chainParameter(plugin, 0, "Threshold").value_or(0.0f), -37.5f, 1e-4f);
    EXPECT_NEAR(chainParameter(plugin, 0, "MaxReduction").value_or(0.0f), 6.875f, 1e-4f);
}

// The block has the same layout and parameter names but a different Plugin attribute, so only that
// attribute can cause it to be refused.
TEST(SibiloState, IgnoresThePitchPluginsState)
{
    PluginProcessor plugin;
    const std::vector<char> before = savedState(plugin);
    const std::vector<char> foreign =
        stateBlock("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Tunalo\" Version=\"0.9.0\">"
                   "<PARAM id=\"Preset\" value=\"3.0\"/><PARAM id=\"Amount\" value=\"12.0\"/>"
                   "<PARAM id=\"Scale\" value=\"2.0\"/><PARAM id=\"Quality\" value=\"1.0\"/></Vantor>");
    const int built = plugin.getNumChainsBuilt();
    plugin.setStateInformation(foreign.data(), int(foreign.size()));
    // Refusing means no chain is built and the next save is unchanged.
    EXPECT_EQ(plugin.getNumChainsBuilt(), built);
    EXPECT_EQ(savedState(plugin), before);
}
} // namespace
