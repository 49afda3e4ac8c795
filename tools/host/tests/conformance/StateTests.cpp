// Saved state as hosts use it: projects reopen exactly, a state meant for the
// other plug-in is ignored, and damaged blobs never crash or change settings.

#include "Conformance.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace conformance
{
namespace
{

// A plug-in state block: "VC2!", the text's length, the text, a NUL.
juce::MemoryBlock stateBlock(const std::string& text, bool withNul)
{
    const uint32_t length = uint32_t(text.size());
    const char header[8] = {
        'V', 'C', '2', '!', char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
    juce::MemoryBlock block(header, sizeof(header));
    block.append(text.data(), text.size());
    if (withNul)
        block.append("", 1);
    return block;
}

// Where the host keeps the plug-in's data: the VST3 host's XML holds it as the
// text of its IComponent element, the LV2 state as the quoted string after
// the plug-in's StateString key; both in the framework's base64 form.
struct PluginData
{
    juce::MemoryBlock data;
    std::function<juce::MemoryBlock(const juce::MemoryBlock&)> replace;
};

PluginData pluginData(const juce::MemoryBlock& hostState, const Bundle& bundle)
{
    PluginData found;
    if (bundle.format == "VST3")
    {
        std::shared_ptr<juce::XmlElement> xml =
            juce::AudioProcessor::getXmlFromBinary(hostState.getData(), int(hostState.getSize()));
        juce::XmlElement* component = xml != nullptr ? xml->getChildByName("IComponent") : nullptr;
        if (component == nullptr || !found.data.fromBase64Encoding(component->getAllSubText()))
            return {};
        found.replace = [xml, component](const juce::MemoryBlock& data)
        {
            component->deleteAllChildElements();
            component->addTextElement(data.toBase64Encoding());
            juce::MemoryBlock result;
            juce::AudioProcessor::copyXmlToBinary(*xml, result);
            return result;
        };
        return found;
    }
    const juce::String ttl = hostState.toString();
    const int key = ttl.indexOf(":StateString>");
    const int open = ttl.indexOfChar(key, '"');
    const int close = ttl.indexOfChar(open + 1, '"');
    if (key < 0 || open < 0 || close < 0 || !found.data.fromBase64Encoding(ttl.substring(open + 1, close)))
        return {};
    found.replace = [ttl, open, close](const juce::MemoryBlock& data)
    {
        const juce::String text = ttl.substring(0, open + 1) + data.toBase64Encoding() + ttl.substring(close);
        return juce::MemoryBlock(text.toRawUTF8(), text.getNumBytesAsUTF8());
    };
    return found;
}

// Length of the plug-in's own block at the start of its data (a wrapper may
// append data of its own), or 0.
size_t pluginBlockSize(const juce::MemoryBlock& data)
{
    if (data.getSize() < 9 || std::memcmp(data.getData(), "VC2!", 4) != 0)
        return 0;
    const auto* bytes = static_cast<const uint8_t*>(data.getData());
    const size_t length = size_t(bytes[4]) | size_t(bytes[5]) << 8 | size_t(bytes[6]) << 16 | size_t(bytes[7]) << 24;
    return 9 + length <= data.getSize() ? 9 + length : 0;
}

std::string pluginBlockText(const juce::MemoryBlock& hostState, const Bundle& bundle)
{
    const PluginData found = pluginData(hostState, bundle);
    const size_t size = pluginBlockSize(found.data);
    if (size == 0)
        return {};
    return std::string(static_cast<const char*>(found.data.getData()) + 8, size - 9);
}

// The host's state with the plug-in's block replaced by pluginBlock.
juce::MemoryBlock withPluginBlock(const juce::MemoryBlock& hostState, const Bundle& bundle,
                                  const juce::MemoryBlock& pluginBlock)
{
    const PluginData found = pluginData(hostState, bundle);
    const size_t size = pluginBlockSize(found.data);
    if (size == 0)
    {
        ADD_FAILURE() << "no plug-in block in the host's state";
        return {};
    }
    juce::MemoryBlock data = pluginBlock;
    data.append(static_cast<const char*>(found.data.getData()) + size, found.data.getSize() - size);
    return found.replace(data);
}

class State : public testing::TestWithParam<Bundle>
{
  protected:
    // Moves every parameter away from its default and lets one block deliver it.
    static void changeSettings(juce::AudioProcessor& plugin, const Bundle& bundle)
    {
        setParameter(plugin, "Preset", 1.0f);
        setParameter(plugin, "Amount", 0.25f);
        if (bundle.plugin == "Tunalo")
        {
            setParameter(plugin, "Scale", 3.0f / 12.0f);
            setParameter(plugin, "Quality", 1.0f / 10.0f);
        }
        deliver(plugin);
    }

    // A value the plug-in changes itself in answer (the VST3 program that
    // follows "Preset") reaches the host through its message loop.
    static void deliver(juce::AudioProcessor& plugin)
    {
        juce::AudioBuffer<float> silence(2, 512);
        silence.clear();
        processInBlocks(plugin, silence, 512);
        deliverMessages();
    }

    const Bundle* otherPlugin() const
    {
        for (const Bundle& candidate : allBundles())
            if (candidate.format == GetParam().format && candidate.plugin != GetParam().plugin)
                return &candidate;
        return nullptr;
    }
};

TEST_P(State, SaveLoadSaveIsByteIdentical)
{
    const Bundle& bundle = GetParam();
    auto first = load(bundle);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(prepare(*first, 2, 48000.0, 512));
    changeSettings(*first, bundle);
    const juce::MemoryBlock saved = stateOf(*first);
    ASSERT_GT(saved.getSize(), 0u);

    // Into a fresh instance, as when a project is reopened.
    auto second = load(bundle);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(prepare(*second, 2, 48000.0, 512));
    second->setStateInformation(saved.getData(), int(saved.getSize()));
    deliver(*second);
    EXPECT_EQ(stateOf(*second), saved);
    EXPECT_EQ(parameterValues(*second), parameterValues(*first));

    // And back into the same one.
    first->setStateInformation(saved.getData(), int(saved.getSize()));
    deliver(*first);
    EXPECT_EQ(stateOf(*first), saved);
}

TEST_P(State, StateRestoredWhileAudioRunsReachesTheHostAndTheNextSave)
{
    // Hosts restore on the message thread while the audio thread keeps
    // running; the plug-in tells the host the restored values from there.
    const Bundle& bundle = GetParam();
    auto source = load(bundle);
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(prepare(*source, 2, 48000.0, 512));
    changeSettings(*source, bundle);
    const juce::MemoryBlock saved = stateOf(*source);

    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));
    deliver(*plugin);
    ASSERT_NE(parameterValues(*plugin), parameterValues(*source));

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> silence(2, 512);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                silence.clear();
                plugin->processBlock(silence, midi);
                ++blocks;
            }
        });
    const auto waitForBlocks = [&blocks](int count)
    {
        const int target = blocks.load() + count;
        while (blocks.load() < target)
            deliverMessages();
    };
    waitForBlocks(4);
    plugin->setStateInformation(saved.getData(), int(saved.getSize()));
    waitForBlocks(8);
    const std::vector<float> hostValues = parameterValues(*plugin);
    const juce::MemoryBlock resaved = stateOf(*plugin);
    stop = true;
    audio.join();

    EXPECT_EQ(hostValues, parameterValues(*source));
    EXPECT_EQ(resaved, saved);
}

TEST_P(State, StateOfTheOtherPluginIsIgnored)
{
    const Bundle& bundle = GetParam();
    const Bundle* other = otherPlugin();
    ASSERT_NE(other, nullptr);

    auto foreign = load(*other);
    ASSERT_NE(foreign, nullptr);
    ASSERT_TRUE(prepare(*foreign, 2, 48000.0, 512));
    changeSettings(*foreign, *other);
    const juce::MemoryBlock foreignState = stateOf(*foreign);

    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));
    deliver(*plugin);
    const juce::MemoryBlock before = stateOf(*plugin);
    const std::vector<float> valuesBefore = parameterValues(*plugin);

    plugin->setStateInformation(foreignState.getData(), int(foreignState.getSize()));
    deliver(*plugin);
    EXPECT_EQ(stateOf(*plugin), before);
    EXPECT_EQ(parameterValues(*plugin), valuesBefore);
}

TEST_P(State, DamagedStatesNeverCrashOrChangeSettings)
{
    const Bundle& bundle = GetParam();
    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, 512));
    changeSettings(*plugin, bundle);
    const juce::MemoryBlock good = stateOf(*plugin);
    const std::vector<float> values = parameterValues(*plugin);

    std::mt19937 random(7);
    auto randomBytes = [&random](size_t size)
    {
        juce::MemoryBlock block(size);
        for (size_t i = 0; i < size; ++i)
            block[i] = char(random() & 0xff);
        return block;
    };
    auto prefix = [&good](size_t size) { return juce::MemoryBlock(good.getData(), std::min(size, good.getSize())); };

    // The plug-in's own block travels inside the host's state (base64 in the
    // VST3 host's XML, in the LV2 state's string), where the host's parser
    // never sees it. These swap a crafted block in for the plug-in's own.
    const std::string goodText = pluginBlockText(good, bundle);
    ASSERT_FALSE(goodText.empty()) << "no plug-in block in the host's state";
    auto wrapped = [&good, &bundle](const juce::MemoryBlock& pluginBlock)
    { return withPluginBlock(good, bundle, pluginBlock); };
    auto text = [&wrapped](const std::string& xml, bool withNul = true) { return wrapped(stateBlock(xml, withNul)); };
    // The good text with its "Amount" entry rewritten.
    auto amountAs = [&goodText, &text](const std::string& replacement)
    {
        std::string xml = goodText;
        const size_t start = xml.find("<PARAM id=\"Amount\"");
        const size_t end = xml.find("/>", start);
        if (start == std::string::npos || end == std::string::npos)
        {
            ADD_FAILURE() << "no Amount entry in " << goodText;
            return juce::MemoryBlock();
        }
        xml.replace(start, end + 2 - start, replacement);
        return text(xml);
    };
    auto beforeRootEnd = [&goodText, &text](const std::string& insertion)
    {
        std::string xml = goodText;
        xml.insert(xml.rfind("</"), insertion);
        return text(xml);
    };

    const std::vector<std::pair<std::string, juce::MemoryBlock>> blobs{
        {"empty", juce::MemoryBlock()},
        {"one byte", prefix(1)},
        {"first half", prefix(good.getSize() / 2)},
        {"all but the last byte", prefix(good.getSize() - 1)},
        {"random 64 bytes", randomBytes(64)},
        {"random 4 MB", randomBytes(4 << 20)},
        {"zeros 1 MB", juce::MemoryBlock(1 << 20, true)},
        // Minimised inputs that crashed or hung the framework's XML parser.
        {"length beyond the block, unfinished UTF-8 sequence",
         wrapped(juce::MemoryBlock("VC2!\xff\xff\xff\x7f<a\xe2", 11))},
        {"processing instruction without a name", text("<o><?\?>j", false)},
        {"unfinished character reference", text("<Vantor Plugin=\"" + bundle.plugin + "\" a=\"&#x")},
        // Values that must never reach a parameter.
        {"number beyond double range", amountAs("<PARAM id=\"Amount\" value=\"1e3999999999\"/>")},
        {"second value attribute", amountAs("<PARAM id=\"Amount\" value=\"0.25\" value=\"nan\"/>")},
        {"NaN outside a PARAM element", beforeRootEnd("<Other id=\"Amount\" value=\"nan\"/>")},
    };

    for (const auto& [name, blob] : blobs)
    {
        plugin->setStateInformation(blob.getData(), int(blob.getSize()));
        deliver(*plugin);
        EXPECT_EQ(stateOf(*plugin), good) << name;
        EXPECT_EQ(parameterValues(*plugin), values) << name;
    }
    // A sound value wrapped the same way does reach the plug-in: the crafted
    // blocks above were delivered, not dropped by the host.
    const juce::MemoryBlock sound = amountAs("<PARAM id=\"Amount\" value=\"12\"/>");
    plugin->setStateInformation(sound.getData(), int(sound.getSize()));
    deliver(*plugin);
    EXPECT_NE(parameterValues(*plugin), values);

    const juce::AudioBuffer<float> output = processInBlocks(*plugin, fullScaleNoise(2, 8192), 512);
    EXPECT_FALSE(findProblems(output).any());
}

INSTANTIATE_TEST_SUITE_P(Bundles, State, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
