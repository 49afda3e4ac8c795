/*
 * Checks Sibilo's factory presets against a hand-kept table of each embedded document's name,
 * default amount and per-setting values at Amount 0 and 100. The tests cover the preset list and
 * starting state, the two host parameters, and the raw text and header of each document. They also
 * check the chain data parsed after each preset is selected, how Amount maps settings onto the
 * chain after a block, and the processor defaults used for settings a document omits. selectPreset
 * finds a preset by name and sets the Preset parameter to its index.
 */
#include "PluginTestSupport.h"

#include "sibilo/PluginProcessor.h"

#include <SibiloBinaryData.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>

namespace
{
using namespace plugintest;
using Vantor::Sibilo::PluginProcessor;

struct Setting
{
    std::string name;
    // value0 is the setting at Amount 0 and value1 the setting at Amount 100; for Female Voice the
    // threshold runs from -20 to -50 dB.
    float value0, value1;
};

struct FactoryPreset
{
    std::string resource;
    std::string name;
    float amountDefault;
    std::vector<Setting> settings; // in document order
};

// The order of settings differs between presets (Strength comes before MaxReduction in Male Voice
// and last in Sibilance), and the loading test compares settings index by index.
const std::vector<FactoryPreset>& factoryPresets()
{
    static const std::vector<FactoryPreset> presets = {
        {"Female_Voice_xml",
         "Female Voice",
         60,
         {{"FreqLow", 8800, 8800},
          {"FreqHigh", 25000, 25000},
          {"Threshold", -20, -50},
          {"MaxReduction", 8, 13},
          {"ListenDetection", 0, 0}}},
        {"Harshness_xml",
         "Harshness",
         30,
         {{"FreqLow", 9500, 9500},
          {"FreqHigh", 25000, 25000},
          {"Threshold", -10, -40},
          {"MaxReduction", 24, 24},
          {"ListenDetection", 0, 0}}},
        {"Male_Voice_xml",
         "Male Voice",
         50,
         {{"FreqLow", 8000, 8000},
          {"FreqHigh", 14500, 14500},
          {"Threshold", -20, -55},
          {"Strength", 1, 1},
          {"MaxReduction", 6, 13},
          {"ListenDetection", 0, 0}}},
        {"Sibilance_xml",
         "Sibilance",
         60,
         {{"FreqLow", 6500, 6500},
          {"FreqHigh", 8500, 8500},
          {"Threshold", -14, -50},
          {"MaxReduction", 7, 14},
          {"ListenDetection", 0, 0},
          {"Strength", 1.26f, 1.26f}}},
        {"Steel_Guitar_xml",
         "Steel Guitar",
         50,
         {{"FreqLow", 8500, 8500},
          {"FreqHigh", 12500, 12500},
          {"Threshold", -20, -50},
          {"MaxReduction", 6, 12},
          {"ListenDetection", 0, 0}}},
        {"Strings_Rosin_xml",
         "Strings Rosin",
         30,
         {{"FreqLow", 2500, 2500},
          {"FreqHigh", 4500, 4500},
          {"Threshold", -15, -40},
          {"MaxReduction", 10, 10},
          {"ListenDetection", 0, 0}}},
    };
    return presets;
}

std::string resourceText(const char* resourceName)
{
    int size = 0;
    const char* data = SibiloBinaryData::getNamedResource(resourceName, size);
    // A missing resource yields an empty string, which then fails the header check instead of
    // reading through a null pointer.
    return data != nullptr ? std::string(data, size_t(size)) : std::string();
}

void selectPreset(PluginProcessor& plugin, const std::string& name)
{
    // indexOf gives -1 for an unknown name, which fails here before any parameter is set.
    const int index = plugin.getPresetNames().indexOf(juce::String(name));
    ASSERT_GE(index, 0) << name;
    setParameter(plugin, "Preset", float(index));
}

TEST(SibiloPresets, ListDefaultAndAmountOfAFreshInstance)
{
    PluginProcessor plugin;
    const juce::StringArray expected{"Female Voice", "Harshness",    "Male Voice",
                                     "Sibilance",    "Steel Guitar", "Strings Rosin"};
    EXPECT_EQ(plugin.getPresetNames(), expected);
    auto* preset = dynamic_cast<juce::AudioParameterChoice*>(plugin.getParameterState().getParameter("Preset"));
    ASSERT_NE(preset, nullptr);
    EXPECT_EQ(preset->choices, expected);
    EXPECT_EQ(preset->getIndex(), 0);
    // Amount starts at 67, not at the first preset's amountDefault of 60.
    EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f);
    EXPECT_EQ(plugin.getCurrentEffect().name, "Female Voice");
}

TEST(SibiloPresets, HostParametersInOrder)
{
    PluginProcessor plugin;
    const juce::Array<juce::AudioProcessorParameter*>& parameters = plugin.getParameters();
    ASSERT_EQ(parameters.size(), 2);
    const char* ids[] = {"Preset", "Amount"};
    for (int i = 0; i < 2; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameters[i]);
        ASSERT_NE(ranged, nullptr);
        EXPECT_EQ(ranged->getParameterID(), ids[i]);
        // getName with a limit of 100 characters must return the full name, which equals the ID.
        EXPECT_EQ(ranged->getName(100), ids[i]);
        EXPECT_TRUE(ranged->isAutomatable());
    }
    EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(parameters[0]), nullptr);
    const auto& amount = dynamic_cast<juce::RangedAudioParameter*>(parameters[1])->getNormalisableRange();
    EXPECT_EQ(amount.start, 0.0f);
    EXPECT_EQ(amount.end, 100.0f);
    // An interval of 0 and a skew of 1 make Amount continuous and linear across 0 to 100.
    EXPECT_EQ(amount.interval, 0.0f);
    EXPECT_EQ(amount.skew, 1.0f);
}

TEST(SibiloPresets, EveryPresetDocumentMatchesItsTable)
{
    std::vector<std::string> resourceNames(SibiloBinaryData::namedResourceList,
                                           SibiloBinaryData::namedResourceList +
                                               SibiloBinaryData::namedResourceListSize);
    for (const FactoryPreset& preset : factoryPresets())
    {
        SCOPED_TRACE(preset.resource);
        EXPECT_NE(std::find(resourceNames.begin(), resourceNames.end(), preset.resource), resourceNames.end());
        const std::string text = resourceText(preset.resource.c_str());
        // rfind at position 0 tests for a prefix, so the document must open with exactly this
        // declaration and tag.
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\r\n<MixerEffect ", 0), 0u);
        // Every line feed must follow a carriage return; the i > 0 check keeps text[i - 1] in
        // range for a line feed at the very start.
        for (size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1))
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;

        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(text.c_str()));
        const pugi::xml_node effect = document.child("MixerEffect");
        expectMixerEffectHeader(effect, preset.name, "0", "", "FF000000", "DeEsser");
    }
}

TEST(SibiloPresets, EveryPresetLoadsItsChainData)
{
    PluginProcessor plugin;
    for (const FactoryPreset& preset : factoryPresets())
    {
        SCOPED_TRACE(preset.name);
        selectPreset(plugin, preset.name);
        const auto& effect = plugin.getCurrentEffect();
        EXPECT_EQ(effect.name, preset.name);
        EXPECT_EQ(effect.effectsGroup, "");
        EXPECT_TRUE(effect.useAmount);
        EXPECT_EQ(effect.amountDefault, preset.amountDefault);
        EXPECT_EQ(effect.colour, 0xFF000000u);
        ASSERT_EQ(effect.processors->size(), 1u);
        const auto& processor = effect.processors->front();
        EXPECT_EQ(processor.name, "DeEsser");
        ASSERT_EQ(processor.parameters.size(), preset.settings.size());
        for (size_t i = 0; i < preset.settings.size(); ++i)
        {
            EXPECT_EQ(processor.parameters[i].name, preset.settings[i].name);
            EXPECT_FLOAT_EQ(processor.parameters[i].value0, preset.settings[i].value0) << preset.settings[i].name;
            EXPECT_FLOAT_EQ(processor.parameters[i].value1, preset.settings[i].value1) << preset.settings[i].name;
        }
        // Selecting a preset leaves Amount at 67 even though the presets' amountDefault values are
        // 60, 30 and 50.
        EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f);
    }
}

TEST(SibiloPresets, AmountMovesThresholdLinearlyAndMaxReductionCubically)
{
    // Preset, amount → processor values after the next block. The first rows
    // are the worked examples; the "Male Voice" sweep follows the two curves
    // from -20 to -55 dB and from 6 to 13 dB.
    const struct
    {
        const char* preset;
        float amount;
        float threshold, maxReduction;
    } cases[] = {
        {"Female Voice", 67, -40.1f, 9.5038f},
        {"Female Voice", 0, -20, 8},
        {"Male Voice", 67, -43.45f, 8.1053f},
        {"Sibilance", 67, -38.12f, 9.1053f},
        {"Harshness", 67, -30.1f, 24},
        {"Strings Rosin", 67, -31.75f, 10},
        {"Male Voice", 0, -20, 6},
        {"Male Voice", 25, -28.75f, 6.109375f},
        {"Male Voice", 50, -37.5f, 6.875f},
        {"Male Voice", 75, -46.25f, 8.953125f},
        {"Male Voice", 100, -55, 13},
        {"Steel Guitar", 100, -50, 12},
    };
    // Threshold is value0 + amount/100 × (value1 − value0), so Female Voice at 67 gives -20 + 0.67
    // × -30 = -40.1. MaxReduction is value0 + (amount/100)³ × (value1 − value0), so 8 + 0.300763 ×
    // 5 = 9.5038, and Male Voice at 50 gives 6 + 0.125 × 7 = 6.875. Harshness stays at 24 because
    // both ends are 24.
    PluginProcessor plugin;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.preset) + " at " + std::to_string(c.amount));
        selectPreset(plugin, c.preset);
        setParameter(plugin, "Amount", c.amount);
        runOneBlock(plugin);
        // The fallbacks lie far from any expected value, so a missing parameter fails the check.
        EXPECT_NEAR(chainParameter(plugin, 0, "Threshold").value_or(1.0f), c.threshold, 1e-3f);
        EXPECT_NEAR(chainParameter(plugin, 0, "MaxReduction").value_or(-1.0f), c.maxReduction, 1e-3f);
    }
}

TEST(SibiloPresets, FreshInstanceRunsFemaleVoiceWithTheProcessorDefaultsForTheRest)
{
    PluginProcessor plugin;
    runOneBlock(plugin);
    ASSERT_EQ(plugin.getChain().getNumProcessors(), 1);
    const struct
    {
        const char* name;
        float value;
    } cases[] = {{"FreqLow", 8800}, {"FreqHigh", 25000}, {"Threshold", -40.1f}, {"MaxReduction", 9.5038f},
                 {"Strength", 1},   {"Attack", 1.5f},    {"LookAhead", 2},      {"ListenDetection", 0}};
    for (const auto& c : cases)
        EXPECT_NEAR(chainParameter(plugin, 0, c.name).value_or(-1e9f), c.value, 1e-3f) << c.name;
}

TEST(SibiloPresets, SettingsAPresetLeavesOutReturnToTheirDefaults)
{
    PluginProcessor plugin;
    selectPreset(plugin, "Sibilance");
    runOneBlock(plugin);
    EXPECT_NEAR(chainParameter(plugin, 0, "Strength").value_or(0.0f), 1.26f, 1e-5f);

    selectPreset(plugin, "Harshness");
    runOneBlock(plugin);
    // Harshness has no Strength setting, so switching from Sibilance must bring Strength back to
    // the default 1 rather than keep 1.26. Comparing the optional to 1.0f also fails if the
    // parameter is missing.
    EXPECT_EQ(chainParameter(plugin, 0, "Strength"), 1.0f);
    EXPECT_EQ(chainParameter(plugin, 0, "FreqLow"), 9500.0f);
}
} // namespace
