// What a host sees before it plays anything: the scan entry, the parameters
// and the channel layouts a plug-in accepts.

#include "Conformance.h"

namespace conformance
{
namespace
{

class Identity : public testing::TestWithParam<Bundle>
{
};

TEST_P(Identity, ScanShowsNameVendorVersionAndCategory)
{
    const Bundle& bundle = GetParam();
    juce::PluginDescription description;
    juce::String error;
    // A failed scan stops the test at once, so none of the checks below run on an empty
    // description.
    ASSERT_TRUE(loader().describe(juce::File(bundle.path), description, error)) << error;

    // The scanned name must equal the plugin field exactly, as must the format name below.
    EXPECT_EQ(description.name, juce::String(bundle.plugin));
    EXPECT_EQ(description.manufacturerName, "Vantor");
    EXPECT_FALSE(description.isInstrument);
    EXPECT_EQ(description.pluginFormatName, juce::String(bundle.format));
    // JUCE's LV2 scan reports neither version nor VST3 categories.
    if (bundle.format == "VST3")
    {
        // Only VST3 is checked for version and category, since the LV2 scan reports neither.
        EXPECT_EQ(description.version, "0.9.0");
        EXPECT_EQ(description.category, bundle.plugin == "Tunalo" ? "Fx|Pitch Shift" : "Fx|Filter");
    }
}

TEST_P(Identity, HostParametersAreTheDocumentedOnes)
{
    const Bundle& bundle = GetParam();
    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);

    // The order differs between formats (LV2 sorts by name); the VST3 wrapper
    // adds "Bypass" and, for the program list, "Program".
    juce::StringArray names = Vantor::Host::parameterNames(*plugin);
    // Removed whether or not it is present, so both formats reduce to the same list.
    names.removeString("Bypass");
    if (bundle.format == "VST3")
    {
        EXPECT_TRUE(names.contains("Program")) << names.joinIntoString(", ");
        names.removeString("Program");
    }
    // Sorted in case-sensitive ascending order, the same order the expected lists are written in,
    // so the joined strings compare the set of names whatever order the format used.
    names.sort(false);
    const juce::StringArray expected = bundle.plugin == "Tunalo"
                                           ? juce::StringArray{"Amount", "Preset", "Quality", "Scale"}
                                           : juce::StringArray{"Amount", "Preset"};
    EXPECT_EQ(names.joinIntoString(", "), expected.joinIntoString(", "));

    // Presets are offered by name, with the documented default.
    juce::AudioProcessorParameter* preset = Vantor::Host::findParameter(*plugin, "Preset");
    ASSERT_NE(preset, nullptr);
    const juce::StringArray presets = Vantor::Host::choiceTexts(*preset);
    // At least six presets are required here; the exact count per plugin is checked in
    // ChoiceLabelsSitOnTheirValues.
    EXPECT_GE(presets.size(), 6) << presets.joinIntoString(", ");
    EXPECT_TRUE(presets.contains("Female Voice")) << presets.joinIntoString(", ");

    juce::AudioProcessorParameter* amount = Vantor::Host::findParameter(*plugin, "Amount");
    ASSERT_NE(amount, nullptr);
    EXPECT_TRUE(Vantor::Host::choiceTexts(*amount).isEmpty());
    // getFloatValue reads the leading number, so a text such as "100 %" counts as 100.
    EXPECT_EQ(amount->getText(0.0f, 64).getFloatValue(), 0.0f);
    EXPECT_EQ(amount->getText(1.0f, 64).getFloatValue(), 100.0f);

    if (bundle.plugin == "Tunalo")
    {
        const juce::StringArray scales = Vantor::Host::choiceTexts(*Vantor::Host::findParameter(*plugin, "Scale"));
        const juce::StringArray qualities = Vantor::Host::choiceTexts(*Vantor::Host::findParameter(*plugin, "Quality"));
        EXPECT_TRUE(scales.contains("D")) << scales.joinIntoString(", ");
        EXPECT_EQ(scales.size(), 13) << scales.joinIntoString(", ");
        EXPECT_TRUE(qualities.contains("Min")) << qualities.joinIntoString(", ");
    }
}

// A host shows a choice's label for the value it sends: every entry must carry
// its own label, in the plug-in's order, whatever the format.
TEST_P(Identity, ChoiceLabelsSitOnTheirValues)
{
    const Bundle& bundle = GetParam();
    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);

    struct Case
    {
        const char* parameter;
        int numChoices;
        juce::StringArray first;
    };
    // Preset is expected to have 8 entries for Tunalo and 6 otherwise; an empty first list checks
    // only count and distinctness.
    std::vector<Case> cases{{"Preset", bundle.plugin == "Tunalo" ? 8 : 6, {}}};
    if (bundle.plugin == "Tunalo")
    {
        cases.push_back({"Scale", 13, {"Chr.", "C", "Db", "D"}});
        // numChoices 0 skips the count check, and Quality only has to offer at least two distinct
        // labels.
        cases.push_back({"Quality", 0, {}});
    }
    for (const Case& c : cases)
    {
        juce::AudioProcessorParameter* parameter = Vantor::Host::findParameter(*plugin, c.parameter);
        ASSERT_NE(parameter, nullptr) << c.parameter;
        const juce::StringArray labels = Vantor::Host::choiceTexts(*parameter);
        if (c.numChoices > 0)
        {
            EXPECT_EQ(labels.size(), c.numChoices) << c.parameter;
        }
        // Fatal, so a parameter with fewer than two labels ends the test before the cases after
        // it.
        ASSERT_GE(labels.size(), 2) << c.parameter;
        juce::StringArray distinct = labels;
        // removeDuplicates(false) compares case-sensitively; equal sizes mean no label appears
        // twice.
        distinct.removeDuplicates(false);
        EXPECT_EQ(distinct.size(), labels.size()) << c.parameter << ": " << labels.joinIntoString(", ");
        // Each known label must sit at its own index: for Scale, index 0 is "Chr." and index 3 is
        // "D".
        for (int i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(labels[i], c.first[i]) << c.parameter << ": " << labels.joinIntoString(", ");
    }
}

// One layout to try, with the result expected before format rules are applied.
struct LayoutCase
{
    juce::AudioChannelSet input;
    juce::AudioChannelSet output;
    bool accepted;
};

// VST3: matching mono or stereo; LV2: stereo only (fixed ports).
TEST_P(Identity, AcceptsMatchingMonoOrStereoOnly)
{
    const Bundle& bundle = GetParam();
    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);

    using Set = juce::AudioChannelSet;
    // All cases run in turn on the same unprepared instance.
    const std::vector<LayoutCase> cases{
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::quadraphonic(), Set::stereo(), false},
    };
    for (const LayoutCase& layoutCase : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(layoutCase.input);
        layout.outputBuses.add(layoutCase.output);
        const bool accepted = plugin->setBusesLayout(layout);
        // A case marked accepted still counts as refused for LV2 unless its input is stereo: mono
        // to mono is expected to pass for VST3 and fail for LV2.
        const bool expected = layoutCase.accepted && (bundle.format == "VST3" || layoutCase.input == Set::stereo());
        EXPECT_EQ(accepted, expected) << layoutCase.input.getDescription() << " -> "
                                      << layoutCase.output.getDescription();
        // Only an accepted layout has its channel counts checked against what was requested.
        if (accepted)
        {
            EXPECT_EQ(plugin->getMainBusNumInputChannels(), layoutCase.input.size());
            EXPECT_EQ(plugin->getMainBusNumOutputChannels(), layoutCase.output.size());
        }
    }
}

// One instance per bundle, with names ending in suffixes such as Tunalo_VST3.
INSTANTIATE_TEST_SUITE_P(Bundles, Identity, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
