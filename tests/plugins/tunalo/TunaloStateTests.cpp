/*
 * Tests saving and restoring plugin state. A saved block starts with the tag "VC2!", and stateText
 * yields its XML: a Vantor root naming the plugin and version, with one PARAM per host parameter.
 * The tests check the fresh defaults, a byte-identical save, load and save again, that a block
 * naming another plugin changes nothing and builds no chain, that restoring a different preset
 * rebuilds exactly once and applies the restored amount, and that a restored key reaches the
 * processor's note switches.
 */
#include "PluginTestSupport.h"

#include "tunalo/PluginProcessor.h"

#include <gtest/gtest.h>

namespace
{
using namespace plugintest;
using Vantor::Tunalo::PluginProcessor;

TEST(TunaloState, FreshInstanceSavesItsFourParameters)
{
    PluginProcessor plugin;
    const std::vector<char> block = savedState(plugin);
    ASSERT_GT(block.size(), 9u);
    EXPECT_EQ(std::string(block.data(), 4), "VC2!");

    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(juce::String::fromUTF8(stateText(block).c_str()));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getTagName(), "Vantor");
    // Exactly two attributes, in this order, since the test reads them by index.
    ASSERT_EQ(xml->getNumAttributes(), 2);
    EXPECT_EQ(xml->getAttributeName(0), "Plugin");
    EXPECT_EQ(xml->getAttributeValue(0), "Tunalo");
    EXPECT_EQ(xml->getAttributeName(1), "Version");
    EXPECT_EQ(xml->getAttributeValue(1), "0.9.0");

    std::map<juce::String, double> values;
    for (const juce::XmlElement* param : xml->getChildIterator())
    {
        EXPECT_EQ(param->getTagName(), "PARAM");
        ASSERT_EQ(param->getNumAttributes(), 2);
        EXPECT_EQ(param->getAttributeName(0), "id");
        EXPECT_EQ(param->getAttributeName(1), "value");
        values[param->getStringAttribute("id")] = param->getDoubleAttribute("value");
    }
    // The fresh defaults are preset 1 (All-rounder), Amount 67, and Scale and Quality at index 0.
    EXPECT_EQ(values, (std::map<juce::String, double>{{"Preset", 1}, {"Amount", 67}, {"Scale", 0}, {"Quality", 0}}));
}

TEST(TunaloState, SaveLoadSaveIsByteIdentical)
{
    PluginProcessor source;
    // Index 5 is Modern Pop; Scale 7 is Gb and Quality 9 is Pen.
    setParameter(source, "Preset", 5.0f);
    setParameter(source, "Amount", 33.3f);
    setParameter(source, "Scale", 7.0f);
    setParameter(source, "Quality", 9.0f);
    const std::vector<char> first = savedState(source);

    PluginProcessor restored;
    restored.setStateInformation(first.data(), int(first.size()));
    EXPECT_EQ(restored.getCurrentEffect().name, "Modern Pop");
    EXPECT_EQ(getParameter(restored, "Scale"), 7.0f);
    EXPECT_EQ(getParameter(restored, "Quality"), 9.0f);
    EXPECT_NEAR(getParameter(restored, "Amount"), 33.3f, 1e-4f);
    // Saving the restored instance must reproduce the first block byte for byte, including the
    // floating-point text of 33.3.
    EXPECT_EQ(savedState(restored), first);
}

TEST(TunaloState, IgnoresTheDeEsserPluginsState)
{
    PluginProcessor plugin;
    const std::vector<char> before = savedState(plugin);
    // What the de-esser plug-in saves: its name and its two parameters.
    const std::vector<char> foreign =
        stateBlock("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Sibilo\" Version=\"0.9.0\">"
                   "<PARAM id=\"Amount\" value=\"12.0\"/><PARAM id=\"Preset\" value=\"3.0\"/></Vantor>");
    const int built = plugin.getNumChainsBuilt();
    plugin.setStateInformation(foreign.data(), int(foreign.size()));
    // The foreign block must neither rebuild the chain nor alter any parameter, as the unchanged
    // saved state shows.
    EXPECT_EQ(plugin.getNumChainsBuilt(), built);
    EXPECT_EQ(savedState(plugin), before);
}

TEST(TunaloState, RestoringAnotherPresetRebuildsOnceAndAppliesTheRestoredAmount)
{
    PluginProcessor source;
    setParameter(source, "Preset", float(source.getPresetNames().indexOf("Modern Pop")));
    setParameter(source, "Amount", 20.0f);
    const std::vector<char> block = savedState(source);

    PluginProcessor plugin;
    runOneBlock(plugin);
    const int built = plugin.getNumChainsBuilt();
    plugin.setStateInformation(block.data(), int(block.size()));
    // Restoring a different preset must rebuild exactly once.
    EXPECT_EQ(plugin.getNumChainsBuilt(), built + 1);
    EXPECT_EQ(plugin.getCurrentEffect().name, "Modern Pop");
    // The block applies the restored amount: 40 + (0 − 40) × 0.20 = 32.
    runOneBlock(plugin);
    // "Attack" 40|0 at 20 %.
    EXPECT_NEAR(chainParameter(plugin, 0, "Attack").value_or(-1.0f), 32.0f, 1e-4f);
}

TEST(TunaloState, RestoringTheKeyRestoresThePitchMap)
{
    PluginProcessor source;
    setParameter(source, "Scale", 1.0f);   // C
    setParameter(source, "Quality", 9.0f); // Pen
    const std::vector<char> block = savedState(source);

    PluginProcessor plugin;
    plugin.setStateInformation(block.data(), int(block.size()));
    runOneBlock(plugin);
    const struct
    {
        const char* note;
        float value;
    } cases[] = {{"NoteC", 1}, {"NoteDb", 0}, {"NoteEb", 1}, {"NoteE", 0},
                 {"NoteF", 1}, {"NoteG", 1},  {"NoteBb", 1}, {"NoteB", 0}};
    // C with Pen allows C, Eb, F, G and Bb; value_or(-1) turns a missing switch into a failure
    // rather than a false match.
    for (const auto& c : cases)
        EXPECT_EQ(chainParameter(plugin, 0, c.note).value_or(-1.0f), c.value) << c.note;
}
} // namespace
