// What a host shows around the sound: the parameter values it reads after an
// insert and after every kind of change, the program (preset) list, choosing a
// program, the "Amount" text and the buses.

#include "Conformance.h"

#include <map>
#include <set>

namespace conformance
{
namespace
{

struct Defaults
{
    const char* preset;
    int numPresets;
};

Defaults defaultsOf(const Bundle& bundle)
{
    return bundle.plugin == "Tunalo" ? Defaults{"All-rounder", 8} : Defaults{"Female Voice", 6};
}

class HostView : public testing::TestWithParam<Bundle>
{
  protected:
    void SetUp() override
    {
        plugin = load(GetParam());
        ASSERT_NE(plugin, nullptr);
        ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));
        deliver(*plugin);
    }

    // Two blocks: plug-ins report the values they changed themselves (a
    // program's preset, a restored state) with the output of a later block.
    // A block, the message loop, and again: a VST3 plug-in tells the host of a
    // new program on the message thread, and the host then re-reads its values
    // there; each hop waits for the loop's next turn.
    static void deliver(juce::AudioProcessor& processor)
    {
        for (int turn = 0; turn < 2; ++turn)
        {
            processInBlocks(processor, silence(2, 1024), 512);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
        }
    }

    static juce::AudioProcessorParameter& parameter(juce::AudioProcessor& processor, const juce::String& name)
    {
        juce::AudioProcessorParameter* found = Vantor::Host::findParameter(processor, name);
        EXPECT_NE(found, nullptr) << name;
        return found != nullptr ? *found : *processor.getParameters().getFirst();
    }

    // The value a host reads, in the plug-in's own units: a choice's index, the amount in percent.
    static float hostValue(juce::AudioProcessor& processor, const juce::String& name)
    {
        const juce::AudioProcessorParameter& p = parameter(processor, name);
        const juce::StringArray choices = Vantor::Host::choiceTexts(p);
        if (!choices.isEmpty())
            return float(choices.indexOf(Vantor::Host::currentText(p)));
        return p.getValue() * 100.0f;
    }

    // The plug-in's own saved state inside what the host saves: JUCE's VST3 host
    // keeps the component's state in base64 under "IComponent", its LV2 host the
    // plug-in's state string (JUCE's base64) in a Turtle document.
    static std::unique_ptr<juce::XmlElement> pluginsOwnState(juce::AudioProcessor& processor)
    {
        const juce::MemoryBlock hostState = stateOf(processor);
        juce::MemoryBlock own;
        const std::unique_ptr<juce::XmlElement> vst3 =
            juce::AudioProcessor::getXmlFromBinary(hostState.getData(), int(hostState.getSize()));
        if (vst3 != nullptr && vst3->hasTagName("VST3PluginState"))
        {
            if (const juce::XmlElement* component = vst3->getChildByName("IComponent"))
                own.fromBase64Encoding(component->getAllSubText());
        }
        else
        {
            own.fromBase64Encoding(hostState.toString()
                                       .fromFirstOccurrenceOf("StateString>", false, false)
                                       .fromFirstOccurrenceOf("\"", false, false)
                                       .upToFirstOccurrenceOf("\"", false, false));
        }
        return juce::AudioProcessor::getXmlFromBinary(own.getData(), int(own.getSize()));
    }

    // The values the plug-in itself holds, as its saved state carries them.
    static std::map<juce::String, float> pluginValues(juce::AudioProcessor& processor)
    {
        std::map<juce::String, float> values;
        const std::unique_ptr<juce::XmlElement> xml = pluginsOwnState(processor);
        EXPECT_NE(xml, nullptr);
        if (xml != nullptr)
            for (const juce::XmlElement* param : xml->getChildWithTagNameIterator("PARAM"))
                values[param->getStringAttribute("id")] = float(param->getDoubleAttribute("value"));
        return values;
    }

    static void expectHostSeesThePluginsValues(juce::AudioProcessor& processor, const std::string& when)
    {
        const std::map<juce::String, float> values = pluginValues(processor);
        EXPECT_EQ(values.size(), GetParam().plugin == "Tunalo" ? 4u : 2u) << when;
        for (const auto& [id, value] : values)
            EXPECT_NEAR(hostValue(processor, id), value, 1.0e-3f) << when << ": " << id;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
};

TEST_P(HostView, AfterInsertTheHostReadsTheDefaults)
{
    const Bundle& bundle = GetParam();
    EXPECT_EQ(Vantor::Host::currentText(parameter(*plugin, "Preset")), defaultsOf(bundle).preset);
    EXPECT_NEAR(hostValue(*plugin, "Amount"), 67.0f, 1.0e-3f);
    if (bundle.plugin == "Tunalo")
    {
        EXPECT_EQ(Vantor::Host::currentText(parameter(*plugin, "Scale")), "Chr.");
        EXPECT_EQ(Vantor::Host::currentText(parameter(*plugin, "Quality")), "Maj");
    }
    expectHostSeesThePluginsValues(*plugin, "after insert");
}

// Every route a value can take: the host's automation, a program chosen by the
// host, a state restored into a running instance and into a fresh one.
TEST_P(HostView, AfterEveryKindOfChangeTheHostReadsThePluginsValues)
{
    const Bundle& bundle = GetParam();
    const bool tunalo = bundle.plugin == "Tunalo";
    const struct
    {
        const char* name;
        float normalised;
    } automation[] = {{"Amount", 0.25f}, {"Preset", 0.0f}, {"Scale", 3.0f / 12.0f}, {"Quality", 0.1f}};
    for (const auto& change : automation)
    {
        if (!tunalo && juce::String(change.name) != "Amount" && juce::String(change.name) != "Preset")
            continue;
        setParameter(*plugin, change.name, change.normalised);
        deliver(*plugin);
        expectHostSeesThePluginsValues(*plugin, std::string("host set ") + change.name);
    }
    EXPECT_NEAR(pluginValues(*plugin)["Amount"], 25.0f, 1.0e-3f);

    plugin->setCurrentProgram(2);
    deliver(*plugin);
    expectHostSeesThePluginsValues(*plugin, "program 2 chosen");

    const juce::MemoryBlock saved = stateOf(*plugin);
    plugin->setCurrentProgram(0);
    setParameter(*plugin, "Amount", 0.9f);
    deliver(*plugin);
    plugin->setStateInformation(saved.getData(), int(saved.getSize()));
    deliver(*plugin);
    expectHostSeesThePluginsValues(*plugin, "state restored");
    EXPECT_NEAR(hostValue(*plugin, "Amount"), 25.0f, 1.0e-3f);

    auto reopened = load(bundle);
    ASSERT_NE(reopened, nullptr);
    ASSERT_TRUE(prepare(*reopened, 2, 48000.0, 512));
    reopened->setStateInformation(saved.getData(), int(saved.getSize()));
    deliver(*reopened);
    expectHostSeesThePluginsValues(*reopened, "session reopened");
    EXPECT_EQ(stateOf(*reopened), saved);
}

// An LV2 host learns values only from the plug-in's messages: after an insert,
// and after a restore that left every value as it was (a session reopened
// over the defaults), the plug-in must send them all.
class Lv2HostView : public HostView
{
};

TEST_P(Lv2HostView, ThePluginSendsEveryValueAfterInsertAndRestore)
{
    const Bundle& bundle = GetParam();

    struct Heard : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int index, float) override { indices.insert(index); }
        void parameterGestureChanged(int, bool) override {}
        std::set<int> indices;
    } heard;
    const auto listenTo = [&heard](juce::AudioProcessor& processor, bool listen)
    {
        for (juce::AudioProcessorParameter* p : processor.getParameters())
            listen ? p->addListener(&heard) : p->removeListener(&heard);
    };

    auto fresh = load(bundle);
    ASSERT_NE(fresh, nullptr);
    listenTo(*fresh, true);
    ASSERT_TRUE(prepare(*fresh, 2, 48000.0, 512));
    deliver(*fresh);
    EXPECT_EQ(heard.indices.size(), size_t(fresh->getParameters().size())) << "after insert";

    const juce::MemoryBlock unchanged = stateOf(*fresh);
    heard.indices.clear();
    fresh->setStateInformation(unchanged.getData(), int(unchanged.getSize()));
    deliver(*fresh);
    EXPECT_EQ(heard.indices.size(), size_t(fresh->getParameters().size())) << "after restore";
    listenTo(*fresh, false);
}

TEST_P(HostView, ProgramsAreTheFactoryPresetsByName)
{
    const juce::StringArray presets = Vantor::Host::choiceTexts(parameter(*plugin, "Preset"));
    ASSERT_EQ(presets.size(), defaultsOf(GetParam()).numPresets) << presets.joinIntoString(", ");
    juce::StringArray programs;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        programs.add(plugin->getProgramName(i));
    // LV2 hosts may list the manifest's presets in any order.
    juce::StringArray sortedPrograms = programs, sortedPresets = presets;
    sortedPrograms.sort(true);
    sortedPresets.sort(true);
    EXPECT_EQ(sortedPrograms, sortedPresets) << programs.joinIntoString(", ");
}

// Choosing a program is choosing the preset of that name: the same "Preset"
// value, the same saved state and the same sound as moving "Preset" there.
TEST_P(HostView, ChoosingAProgramChoosesThePresetOfItsName)
{
    const Bundle& bundle = GetParam();
    const juce::StringArray presets = Vantor::Host::choiceTexts(parameter(*plugin, "Preset"));
    for (int program = 0; program < plugin->getNumPrograms(); ++program)
    {
        const juce::String name = plugin->getProgramName(program);
        plugin->setCurrentProgram(program);
        deliver(*plugin);
        EXPECT_EQ(Vantor::Host::currentText(parameter(*plugin, "Preset")), name) << program;
        EXPECT_EQ(pluginValues(*plugin)["Preset"], float(presets.indexOf(name))) << name;
    }

    // The sound, against an instance whose "Preset" the host moved.
    auto byProgram = load(bundle);
    auto byParameter = load(bundle);
    ASSERT_TRUE(byProgram != nullptr && byParameter != nullptr);
    for (auto* instance : {byProgram.get(), byParameter.get()})
    {
        ASSERT_TRUE(prepare(*instance, 2, 48000.0, 512));
        deliver(*instance);
    }
    // JUCE's LV2 host lists the manifest's presets in another order in each instance.
    const int program = byProgram->getNumPrograms() - 1;
    const juce::String name = byProgram->getProgramName(program);
    byProgram->setCurrentProgram(program);
    setParameter(*byParameter, "Preset", float(presets.indexOf(name)) / float(presets.size() - 1));
    deliver(*byProgram);
    deliver(*byParameter);
    const juce::AudioBuffer<float> input = fullScaleNoise(2, 16384);
    const juce::AudioBuffer<float> a = processInBlocks(*byProgram, input, 512);
    const juce::AudioBuffer<float> b = processInBlocks(*byParameter, input, 512);
    EXPECT_EQ(maxDifference(a, b), 0.0f) << name;
    EXPECT_GT(maxDifference(a, input), 0.0f) << name << " left the noise untouched";
    EXPECT_EQ(pluginValues(*byProgram), pluginValues(*byParameter)) << name;
}

// A session reopened: whether the host restores the state before or after it
// prepares the plug-in, the restored settings hold from the first sample, with
// no glide from the defaults.
TEST_P(HostView, ARestoredStateHoldsFromTheFirstSample)
{
    const Bundle& bundle = GetParam();
    setParameter(*plugin, "Preset", 0.0f);
    setParameter(*plugin, "Amount", 0.05f);
    if (bundle.plugin == "Tunalo")
        setParameter(*plugin, "Scale", 3.0f / 12.0f);
    deliver(*plugin);
    const juce::MemoryBlock saved = stateOf(*plugin);
    // A voice between two notes for the tuner, broadband noise for the de-esser.
    const juce::AudioBuffer<float> input =
        bundle.plugin == "Tunalo" ? sine(2, 16384, 48000.0, 240.0, 0.5f) : fullScaleNoise(2, 16384);

    const auto restored = [&](bool beforePrepare)
    {
        auto instance = load(bundle);
        EXPECT_NE(instance, nullptr);
        if (instance == nullptr)
            return juce::AudioBuffer<float>();
        if (beforePrepare)
            instance->setStateInformation(saved.getData(), int(saved.getSize()));
        EXPECT_TRUE(prepare(*instance, 2, 48000.0, 512));
        if (!beforePrepare)
            instance->setStateInformation(saved.getData(), int(saved.getSize()));
        deliverMessages();
        return processInBlocks(*instance, input, 512);
    };
    const juce::AudioBuffer<float> before = restored(true);
    const juce::AudioBuffer<float> after = restored(false);
    EXPECT_EQ(maxDifference(before, after), 0.0f);

    // And the settings are the restored ones, not the defaults: the defaults sound different.
    auto defaults = load(bundle);
    ASSERT_NE(defaults, nullptr);
    ASSERT_TRUE(prepare(*defaults, 2, 48000.0, 512));
    const juce::AudioBuffer<float> fresh = processInBlocks(*defaults, input, 512);
    EXPECT_GT(maxDifference(fresh, after), 1.0e-3f);
}

TEST_P(HostView, AmountSetByTheHostChangesTheSound)
{
    const Bundle& bundle = GetParam();
    const juce::AudioBuffer<float> input =
        bundle.plugin == "Tunalo" ? sine(2, 8192, 48000.0, 240.0, 0.5f) : fullScaleNoise(2, 8192);
    std::vector<juce::AudioBuffer<float>> outputs;
    for (const float amount : {0.0f, 1.0f})
    {
        auto instance = load(bundle);
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(prepare(*instance, 2, 48000.0, 512));
        setParameter(*instance, "Amount", amount);
        outputs.push_back(processInBlocks(*instance, input, 512));
    }
    EXPECT_GT(maxDifference(outputs[0], outputs[1]), 1.0e-3f);
}

TEST_P(HostView, AmountReadsAsAPercentage)
{
    juce::AudioProcessorParameter& amount = parameter(*plugin, "Amount");
    // LV2 carries no texts: its hosts show the number.
    if (GetParam().format == "VST3")
    {
        EXPECT_EQ(amount.getText(0.67f, 64), "67 %");
        EXPECT_EQ(amount.getCurrentValueAsText(), "67 %");
        EXPECT_NEAR(amount.getValueForText("50"), 0.5f, 1.0e-6f);
        EXPECT_NEAR(amount.getValueForText("12.5 %"), 0.125f, 1.0e-6f);
    }
    for (const char* typed : {"50", "50 %", "50%"})
    {
        juce::String error;
        const std::optional<float> value = Vantor::Host::normalisedValueFor(amount, typed, error);
        ASSERT_TRUE(value.has_value()) << typed << ": " << error;
        EXPECT_NEAR(*value, 0.5f, 1.0e-6f) << typed;
    }
}

TEST_P(HostView, OnlyTheStereoMainBusesExist)
{
    for (const bool input : {true, false})
    {
        ASSERT_EQ(plugin->getBusCount(input), 1) << (input ? "inputs" : "outputs");
        EXPECT_EQ(plugin->getBus(input, 0)->getNumberOfChannels(), 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, HostView, testing::ValuesIn(allBundles()), bundleName);

std::vector<Bundle> lv2Bundles()
{
    std::vector<Bundle> bundles;
    for (const Bundle& bundle : allBundles())
        if (bundle.format == "LV2")
            bundles.push_back(bundle);
    return bundles;
}
INSTANTIATE_TEST_SUITE_P(Bundles, Lv2HostView, testing::ValuesIn(lv2Bundles()), bundleName);

} // namespace
} // namespace conformance
