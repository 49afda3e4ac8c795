// Concurrency as hosts create it: automation and preset changes from another
// thread while the audio thread runs, and many instances processing at once.

#include "Conformance.h"

#include <atomic>
#include <random>
#include <thread>

namespace conformance
{
namespace
{

constexpr int blockSize = 512;
constexpr int numBlocks = 500;

class Threading : public testing::TestWithParam<Bundle>
{
};

// How many values the parameter can hold exactly: its choices, or 101 steps.
// LV2 choices reach JUCE's host as plain numbers; their labels say how many.
// Asked on the message thread: JUCE's VST3 host reads labels under its lock.
int representableSteps(const juce::AudioProcessorParameter& parameter)
{
    const int choices = Vantor::Host::choiceTexts(parameter).size();
    return choices > 0 ? choices : parameter.isDiscrete() ? parameter.getNumSteps() : 101;
}

float representable(int steps, float fraction)
{
    return std::round(fraction * float(steps - 1)) / float(steps - 1);
}

TEST_P(Threading, ParametersSetWhileProcessingEndAtTheirLastValues)
{
    const Bundle& bundle = GetParam();
    auto plugin = load(bundle);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, blockSize));

    std::vector<juce::AudioProcessorParameter*> automated;
    // Not the VST3 wrapper's own "Bypass", nor its "Program", which moves "Preset".
    for (const juce::String& name : Vantor::Host::parameterNames(*plugin))
        if (name != "Bypass" && name != "Program")
            automated.push_back(Vantor::Host::findParameter(*plugin, name));

    std::vector<int> steps;
    for (const juce::AudioProcessorParameter* parameter : automated)
        steps.push_back(representableSteps(*parameter));

    std::atomic<bool> done{false};
    std::atomic<bool> started{false};
    std::vector<float> lastValues(automated.size(), 0.0f);
    std::thread automation(
        [&]
        {
            std::mt19937 random(3);
            std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
            do
            {
                for (size_t i = 0; i < automated.size(); ++i)
                {
                    lastValues[i] = representable(steps[i], uniform(random));
                    Vantor::Host::setNormalised(*automated[i], lastValues[i]);
                }
                started = true;
            } while (!done.load());
        });
    // On a loaded machine the thread may start late: let it be under way
    // before the audio runs, so that the two really overlap.
    while (!started.load())
        std::this_thread::yield();

    const juce::AudioBuffer<float> noise = fullScaleNoise(2, blockSize * numBlocks);
    const juce::AudioBuffer<float> output = processInBlocks(*plugin, noise, blockSize);
    done = true;
    automation.join();

    const Problems problems = findProblems(output);
    EXPECT_FALSE(problems.any()) << describe(problems);

    // The last value of each parameter reached the plug-in whole: the host shows
    // it, and a new instance restored from the saved state shows it too.
    processInBlocks(*plugin, silence(2, blockSize), blockSize);
    for (size_t i = 0; i < automated.size(); ++i)
        EXPECT_NEAR(automated[i]->getValue(), lastValues[i], 1.0e-6f) << automated[i]->getName(64);

    const juce::MemoryBlock state = stateOf(*plugin);
    auto restored = load(bundle);
    ASSERT_NE(restored, nullptr);
    ASSERT_TRUE(prepare(*restored, 2, 48000.0, blockSize));
    restored->setStateInformation(state.getData(), int(state.getSize()));
    processInBlocks(*restored, silence(2, blockSize), blockSize);
    for (size_t i = 0; i < automated.size(); ++i)
    {
        const juce::String name = automated[i]->getName(64);
        EXPECT_NEAR(Vantor::Host::findParameter(*restored, name)->getValue(), lastValues[i], 1.0e-6f) << name;
    }
}

TEST_P(Threading, PresetsChosenWhileProcessing)
{
    auto plugin = load(GetParam());
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, 48000.0, blockSize));
    juce::AudioProcessorParameter* preset = Vantor::Host::findParameter(*plugin, "Preset");
    ASSERT_NE(preset, nullptr);
    const int numPresets = Vantor::Host::choiceTexts(*preset).size();
    ASSERT_GT(numPresets, 1);

    std::atomic<bool> done{false};
    std::thread chooser(
        [&]
        {
            for (int i = 0; !done.load(); ++i)
            {
                Vantor::Host::setNormalised(*preset, float(i % numPresets) / float(numPresets - 1));
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    const juce::AudioBuffer<float> output =
        processInBlocks(*plugin, fullScaleNoise(2, blockSize * numBlocks), blockSize);
    done = true;
    chooser.join();

    const Problems problems = findProblems(output);
    EXPECT_FALSE(problems.any()) << describe(problems);
}

// Sixteen instances on sixteen threads, fed the same audio, must not disturb
// each other: each gives the output one instance gives alone.
TEST_P(Threading, SixteenInstancesProcessAtOnce)
{
    constexpr int numInstances = 16;
    constexpr int length = blockSize * 200;
    const juce::AudioBuffer<float> input = fullScaleNoise(2, length, 11);

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> instances;
    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back(load(GetParam()));
        ASSERT_NE(instances.back(), nullptr);
        ASSERT_TRUE(prepare(*instances.back(), 2, 48000.0, blockSize));
    }

    std::vector<juce::AudioBuffer<float>> outputs(numInstances);
    std::vector<std::thread> threads;
    for (int i = 0; i < numInstances; ++i)
        threads.emplace_back([&, i] { outputs[size_t(i)] = processInBlocks(*instances[size_t(i)], input, blockSize); });
    for (std::thread& thread : threads)
        thread.join();

    auto alone = load(GetParam());
    ASSERT_NE(alone, nullptr);
    ASSERT_TRUE(prepare(*alone, 2, 48000.0, blockSize));
    const juce::AudioBuffer<float> expected = processInBlocks(*alone, input, blockSize);

    for (int i = 0; i < numInstances; ++i)
    {
        EXPECT_FALSE(findProblems(outputs[size_t(i)]).any()) << "instance " << i;
        EXPECT_LE(maxDifference(outputs[size_t(i)], expected), 1.0e-4f) << "instance " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Bundles, Threading, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
