// Saved state as hosts use it: projects reopen exactly, a state meant for the
// other plug-in is ignored, and damaged blobs never crash or change settings.

#include "Conformance.h"

#include <random>

namespace conformance
{
namespace
{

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

    const std::vector<std::pair<std::string, juce::MemoryBlock>> blobs{
        {"empty", juce::MemoryBlock()},
        {"one byte", prefix(1)},
        {"first half", prefix(good.getSize() / 2)},
        {"all but the last byte", prefix(good.getSize() - 1)},
        {"random 64 bytes", randomBytes(64)},
        {"random 4 MB", randomBytes(4 << 20)},
        {"zeros 1 MB", juce::MemoryBlock(1 << 20, true)},
    };

    for (const auto& [name, blob] : blobs)
    {
        plugin->setStateInformation(blob.getData(), int(blob.getSize()));
        deliver(*plugin);
        EXPECT_EQ(stateOf(*plugin), good) << name;
        EXPECT_EQ(parameterValues(*plugin), values) << name;
    }
    const juce::AudioBuffer<float> output = processInBlocks(*plugin, fullScaleNoise(2, 8192), 512);
    EXPECT_FALSE(findProblems(output).any());
}

INSTANTIATE_TEST_SUITE_P(Bundles, State, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
