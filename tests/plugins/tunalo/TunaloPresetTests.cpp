/*
 * Checks the eight factory presets, stored as embedded XML resources, against the hand-written
 * table in factoryPresets. It covers that each resource exists and uses CRLF line ends, its
 * MixerEffect header, the settings that selecting it loads into the chain data, and how Amount
 * places each setting between its two values. It also pins the host-visible parameter list, its
 * ranges and choices, and the preset and amount of a fresh instance. The table is walked by the
 * resource, document and chain-data tests in the same order.
 */
#include "PluginTestSupport.h"

#include "tunalo/PluginProcessor.h"

#include <TunaloBinaryData.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>

namespace
{
using namespace plugintest;
using Vantor::Tunalo::PluginProcessor;

// From the cases below, value0 is the setting at Amount 0 and value1 at Amount 100, with linear
// steps between; equal values keep a setting fixed.
struct Setting
{
    std::string name;
    float value0, value1;
};

struct FactoryPreset
{
    std::string resource;
    std::string name;
    // The AmountDefault a document declares; the tests below show that it is not applied when the
    // preset is chosen.
    float amountDefault;
    std::vector<Setting> settings; // in document order
};

const std::vector<FactoryPreset>& factoryPresets()
{
    // A function-local static, built once and shared by every test in this file.
    static const std::vector<FactoryPreset> presets = {
        {"_432_Hz_xml", "432 Hz", 75, {{"Attack", 60, 10}, {"Hysteresis", 1, 1}, {"Tuning (Hz)", 432, 432}}},
        {"All_Rounder_xml",
         "All-rounder",
         50,
         {{"Attack", 100, 0}, {"Hysteresis", 1, 1}, {"Max Pitch (Hz)", 2154, 2154}, {"Tuning (Hz)", 440, 440}}},
        {"Defective_Robot_xml",
         "Defective Robot",
         100,
         {{"Attack", 0, 0}, {"Hysteresis", 0, 0}, {"Tuning (Hz)", 427.47f, 452.9f}}},
        {"Female_Voice_xml",
         "Female Voice",
         60,
         {{"Attack", 100, 30},
          {"Hysteresis", 1, 1},
          {"Tuning (Hz)", 440, 440},
          {"Min Pitch (Hz)", 146, 146},
          {"Max Pitch (Hz)", 1400, 1400}}},
        {"Male_Voice_xml",
         "Male Voice",
         60,
         {{"Attack", 100, 30},
          {"Hysteresis", 1, 1},
          {"Tuning (Hz)", 440, 440},
          {"Min Pitch (Hz)", 53.4f, 53.4f},
          {"Max Pitch (Hz)", 660, 660}}},
        {"Modern_Pop_xml", "Modern Pop", 100, {{"Attack", 40, 0}, {"Hysteresis", 1, 1}}},
        {"Outatune_xml",
         "Outatune",
         30,
         {{"Attack", 100, 30}, {"Hysteresis", 1, 1}, {"Max Pitch (Hz)", 2154, 2154}, {"Tuning (Hz)", 452.9f, 452.9f}}},
        {"Pitch_Hop_xml", "Pitch-Hop", 100, {{"Attack", 40, 0}, {"Hysteresis", 0, 0}}},
    };
    return presets;
}

std::string resourceText(const char* resourceName)
{
    int size = 0;
    const char* data = TunaloBinaryData::getNamedResource(resourceName, size);
    // Copies exactly size bytes rather than relying on a terminator; a missing resource yields an
    // empty string, which the tests below then fail on.
    return data != nullptr ? std::string(data, size_t(size)) : std::string();
}

TEST(TunaloPresets, ListDefaultAndAmountOfAFreshInstance)
{
    PluginProcessor plugin;
    const juce::StringArray expected{"432 Hz",     "All-rounder", "Defective Robot", "Female Voice",
                                     "Male Voice", "Modern Pop",  "Outatune",        "Pitch-Hop"};
    EXPECT_EQ(plugin.getPresetNames(), expected);
    auto* preset = dynamic_cast<juce::AudioParameterChoice*>(plugin.getParameterState().getParameter("Preset"));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->choices, expected);
    // Index 1 is All-rounder, yet Amount starts at 67, not at All-rounder's declared 50.
    EXPECT_EQ(preset->getIndex(), 1);
    EXPECT_EQ(preset->getCurrentChoiceName(), "All-rounder");
    EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f);
    EXPECT_EQ(plugin.getCurrentEffect().name, "All-rounder");
}

TEST(TunaloPresets, HostParametersInOrder)
{
    PluginProcessor plugin;
    const juce::Array<juce::AudioProcessorParameter*>& parameters = plugin.getParameters();
    // Exactly four parameters, in this order, since hosts address parameters by index.
    ASSERT_EQ(parameters.size(), 4);
    const char* ids[] = {"Preset", "Amount", "Scale", "Quality"};
    for (int i = 0; i < 4; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), ids[i]);
        // getName is given a maximum length of 100, so the full id is compared untruncated.
        EXPECT_EQ(ranged->getName(100), ids[i]);
        EXPECT_TRUE(ranged->isAutomatable());
        EXPECT_EQ(ranged->getLabel(), "");
    }
    // Amount is continuous and linear from 0 to 100, which makes the percentage arithmetic in the
    // interpolation cases exact.
    const auto& amount = dynamic_cast<juce::RangedAudioParameter*>(parameters[1])->getNormalisableRange();
    EXPECT_EQ(amount.start, 0.0f);
    EXPECT_EQ(amount.end, 100.0f);
    EXPECT_EQ(amount.interval, 0.0f);
    EXPECT_EQ(amount.skew, 1.0f);
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(parameters[2])->choices,
              juce::StringArray({"Chr.", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"}));
    EXPECT_EQ(dynamic_cast<juce::AudioParameterChoice*>(parameters[3])->choices,
              juce::StringArray({"Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm"}));
}

TEST(TunaloPresets, EmbeddedAsXmlResourcesWithCrLfLines)
{
    std::vector<std::string> resourceNames(TunaloBinaryData::namedResourceList,
                                           TunaloBinaryData::namedResourceList +
                                               TunaloBinaryData::namedResourceListSize);
    for (const FactoryPreset& preset : factoryPresets())
    {
        SCOPED_TRACE(preset.resource);
        EXPECT_NE(std::find(resourceNames.begin(), resourceNames.end(), preset.resource), resourceNames.end());
        const std::string text = resourceText(preset.resource.c_str());
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\r\n<MixerEffect ", 0), 0u);
        // Each line feed must follow a carriage return; the i > 0 check keeps text[i - 1] in
        // bounds when the text starts with a line feed.
        for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    }
}

TEST(TunaloPresets, EveryPresetDocumentMatchesItsTable)
{
    for (const FactoryPreset& preset : factoryPresets())
    {
        SCOPED_TRACE(preset.name);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(resourceText(preset.resource.c_str()).c_str()));
        const pugi::xml_node effect = document.child("MixerEffect");
        // Every preset header is compared against the same literals; only the name differs from
        // preset to preset.
        expectMixerEffectHeader(effect, preset.name, "1001", "all", "FF842121", "Tunalo");
    }
}

TEST(TunaloPresets, EveryPresetLoadsItsChainData)
{
    PluginProcessor plugin;
    for (const FactoryPreset& preset : factoryPresets())
    {
        SCOPED_TRACE(preset.name);
        setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf(juce::String(preset.name))));
        const auto& effect = plugin.getCurrentEffect();
        EXPECT_EQ(effect.name, preset.name);
        EXPECT_EQ(effect.effectsGroup, "all");
        EXPECT_TRUE(effect.useAmount);
        EXPECT_EQ(effect.amountDefault, preset.amountDefault);
        // The chain data holds the colour as an unsigned integer equal to the header's hexadecimal
        // text.
        EXPECT_EQ(effect.colour, 0xFF842121u);
        ASSERT_EQ(effect.processors->size(), 1u);
        const auto& processor = effect.processors->front();
        EXPECT_EQ(processor.name, "Tunalo");

        // The preset's own settings come first; the pitch map appends the note switches.
        ASSERT_EQ(processor.parameters.size(), preset.settings.size() + 12);
        for (size_t i = 0; i < preset.settings.size(); ++i)
        {
            EXPECT_EQ(processor.parameters[i].name, preset.settings[i].name);
            EXPECT_FLOAT_EQ(processor.parameters[i].value0, preset.settings[i].value0) << preset.settings[i].name;
            EXPECT_FLOAT_EQ(processor.parameters[i].value1, preset.settings[i].value1) << preset.settings[i].name;
        }
        // Choosing a preset leaves the amount alone; its AmountDefault is not applied.
        EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f);
    }
}

TEST(TunaloPresets, AmountMovesTheProcessorAlongThePresetRanges)
{
    // Preset, amount → processor values (after the next block).
    const struct
    {
        const char* preset;
        float amount;
        // Values are checked at the processor, not in the chain data; some are settings the preset
        // itself does not list, such as Tuning for Modern Pop.
        std::vector<std::pair<std::string, float>> values;
    } cases[] = {
        {"Defective Robot", 67, {{"Tuning (Hz)", 444.5081f}, {"Attack", 0}, {"Hysteresis", 0}}},
        {"Defective Robot", 0, {{"Tuning (Hz)", 427.47f}}},
        {"Defective Robot", 100, {{"Tuning (Hz)", 452.9f}}},
        {"All-rounder", 67, {{"Attack", 33}, {"Hysteresis", 1}, {"Tuning (Hz)", 440}, {"Max Pitch (Hz)", 2154}}},
        {"Female Voice", 50, {{"Attack", 65}, {"Min Pitch (Hz)", 146}, {"Max Pitch (Hz)", 1400}}},
        {"Male Voice", 67, {{"Attack", 53.1f}, {"Min Pitch (Hz)", 53.4f}, {"Max Pitch (Hz)", 660}}},
        {"432 Hz", 67, {{"Attack", 26.5f}, {"Tuning (Hz)", 432}, {"Min Pitch (Hz)", 53.4f}}},
        {"Outatune", 0, {{"Attack", 100}, {"Tuning (Hz)", 452.9f}}},
        {"Modern Pop", 100, {{"Attack", 0}, {"Hysteresis", 1}, {"Tuning (Hz)", 440}}},
        {"Pitch-Hop", 67, {{"Attack", 13.2f}, {"Hysteresis", 0}}},
    };
    // Defective Robot's Tuning at 67 traces as 427.47 + (452.9 − 427.47) × 0.67 = 444.5081;
    // Pitch-Hop's Attack at 67 as 40 − 40 × 0.67 = 13.2.
    PluginProcessor plugin;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.preset) + " at " + std::to_string(c.amount));
        setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf(c.preset)));
        setParameter(plugin, "Amount", c.amount);
        // The preset and amount reach the processor only when the next block runs.
        runOneBlock(plugin);
        for (const auto& [name, expected] : c.values)
        {
            const std::optional<float> value = chainParameter(plugin, 0, name);
            ASSERT_TRUE(value.has_value()) << name;
            EXPECT_NEAR(*value, expected, 1e-3f) << name;
        }
    }
}
} // namespace
