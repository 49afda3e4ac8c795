#pragma once

// Shared pieces of the conformance suite: the bundles under test, loading them
// the way a host does, test signals and output checks.

#include "HostParameters.h"
#include "PluginLoader.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace conformance
{

struct Bundle
{
    std::string plugin; // "Tunalo" or "Sibilo"
    std::string format; // "VST3" or "LV2"
    std::string path;
};

// Shown in test listings as "Tunalo VST3".
void PrintTo(const Bundle& bundle, std::ostream* out);

// Every built bundle; test names come from plugin and format.
// JUCE's LV2 wrapper exports fixed stereo ports, so LV2 bundles take stereo only.
const std::vector<Bundle>& allBundles();
std::string bundleName(const testing::TestParamInfo<Bundle>& info);

// The loader of the process (created on the main thread with JUCE's
// initialiser, kept for the whole run).
Vantor::Host::PluginLoader& loader();

// Loads the bundle, fails the test (and returns null) when it cannot.
std::unique_ptr<juce::AudioPluginInstance> load(const Bundle& bundle, double sampleRate = 48000.0, int blockSize = 512);

// Runs the message loop briefly, as a host's does between calls: a VST3
// plug-in tells the host about a new latency through it.
void deliverMessages();

// Sets main buses to numChannels in and out and prepares; false (with a test
// failure) when the plug-in refuses the layout.
[[nodiscard]] bool prepare(juce::AudioProcessor& plugin, int numChannels, double sampleRate, int blockSize);

// Processes input (numChannels × length) in blocks of blockSize and returns the output.
juce::AudioBuffer<float> processInBlocks(juce::AudioProcessor& plugin, const juce::AudioBuffer<float>& input,
                                         int blockSize);

// Test signals, numChannels × length at sampleRate; seeded noise is the same on every call.
juce::AudioBuffer<float> fullScaleNoise(int numChannels, int length, unsigned seed = 1);
juce::AudioBuffer<float> sine(int numChannels, int length, double sampleRate, double frequency, float level);
juce::AudioBuffer<float> silence(int numChannels, int length);
juce::AudioBuffer<float> concatenate(const std::vector<juce::AudioBuffer<float>>& parts);

// Counts of samples that are NaN, infinite or subnormal.
struct Problems
{
    int nan = 0;
    int inf = 0;
    int subnormal = 0;
    int first = -1; // sample index of the first bad sample
    bool any() const { return nan + inf + subnormal > 0; }
};
Problems findProblems(const juce::AudioBuffer<float>& audio);
std::string describe(const Problems& problems);

// Largest absolute difference between two buffers over their common part.
float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

// The plug-in's state blob.
juce::MemoryBlock stateOf(juce::AudioProcessor& plugin);

// Sets a parameter by host name (fails the test when absent).
void setParameter(juce::AudioProcessor& plugin, const juce::String& name, float normalised);

// Every parameter's normalised value, in the processor's order (without the
// VST3 wrapper's "Program").
std::vector<float> parameterValues(juce::AudioProcessor& plugin);

} // namespace conformance
