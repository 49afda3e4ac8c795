/*
 * Shared helpers for the conformance tests, which load each built bundle the way a host does, feed
 * it test signals and check what comes out. A global test environment creates JUCE's GUI
 * initialiser and then the loader before any test runs, and destroys them in reverse order after
 * the last one; loader() reaches the loader through that environment, so it is usable only while
 * tests run. A typical test calls load, then prepare (set the buses, prepareToPlay, pump
 * messages), then processInBlocks on a generated signal, and judges the output with findProblems,
 * describe or maxDifference.
 */
#include "Conformance.h"

#include <cmath>
#include <random>
#include <sstream>

namespace conformance
{

namespace
{
// JUCE's initialiser and the loader live on the thread that runs the tests.
class HostEnvironment : public testing::Environment
{
  public:
    void SetUp() override
    {
        // The initialiser comes first because the loader is created inside a running JUCE
        // environment.
        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
        hostLoader = std::make_unique<Vantor::Host::PluginLoader>();
    }
    void TearDown() override
    {
        // Reverse of SetUp: the loader goes before the JUCE initialiser it depends on.
        hostLoader.reset();
        initialiser.reset();
    }

    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    std::unique_ptr<Vantor::Host::PluginLoader> hostLoader;
};

// Registered during static initialisation, before main runs the tests; GoogleTest takes ownership,
// and the typed pointer is kept so loader() can reach hostLoader.
HostEnvironment* const environment =
    static_cast<HostEnvironment*>(testing::AddGlobalTestEnvironment(new HostEnvironment));
} // namespace

const std::vector<Bundle>& allBundles()
{
    // Built once on first call; the paths come from compile-time macros, one per plugin and
    // format.
    static const std::vector<Bundle> bundles{
        {"Tunalo", "VST3", VANTOR_TUNALO_VST3},
        {"Tunalo", "LV2", VANTOR_TUNALO_LV2},
        {"Sibilo", "VST3", VANTOR_SIBILO_VST3},
        {"Sibilo", "LV2", VANTOR_SIBILO_LV2},
    };
    return bundles;
}

void PrintTo(const Bundle& bundle, std::ostream* out)
{
    *out << bundle.plugin << " " << bundle.format;
}

std::string bundleName(const testing::TestParamInfo<Bundle>& info)
{
    // Gives parameter suffixes such as "Tunalo_VST3"; GoogleTest accepts only letters, digits and
    // underscores there, hence no space as in PrintTo.
    return info.param.plugin + "_" + info.param.format;
}

Vantor::Host::PluginLoader& loader()
{
    return *environment->hostLoader;
}

std::unique_ptr<juce::AudioPluginInstance> load(const Bundle& bundle, double sampleRate, int blockSize)
{
    juce::String error;
    // On failure the loader returns null and leaves the reason in error; the check is non-fatal,
    // so callers must still test the result for null.
    auto instance = loader().load(juce::File(bundle.path), sampleRate, blockSize, error);
    EXPECT_NE(instance, nullptr) << error;
    return instance;
}

void deliverMessages()
{
    // Pumps the message loop for 5 ms.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

bool prepare(juce::AudioProcessor& plugin, int numChannels, double sampleRate, int blockSize)
{
    // One channel gives mono and two give stereo; the same set is used for input and output.
    const juce::AudioChannelSet set = juce::AudioChannelSet::canonicalChannelSet(numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    const bool accepted = plugin.setBusesLayout(layout);
    EXPECT_TRUE(accepted) << numChannels << " channels refused";
    // A refused layout is never prepared, so callers must stop when this returns false.
    if (!accepted)
        return false;
    // Not setRateAndBufferSizeDetails first: JUCE's VST3 host would take the
    // new figures as already applied and skip setting the plug-in up again.
    plugin.prepareToPlay(sampleRate, blockSize);
    // Lets messages posted during preparation, such as a latency change, reach the host before
    // processing starts.
    deliverMessages();
    return true;
}

juce::AudioBuffer<float> processInBlocks(juce::AudioProcessor& plugin, const juce::AudioBuffer<float>& input,
                                         int blockSize)
{
    // The output starts as a copy of the input and each block is processed in place over it.
    juce::AudioBuffer<float> output(input);
    juce::MidiBuffer midi;
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 run as 512, then 488.
        const int n = std::min(blockSize, output.getNumSamples() - start);
        // Holds at most two channel pointers, so input must have one or two channels.
        float* channels[2] = {};
        for (int c = 0; c < output.getNumChannels(); ++c)
            channels[c] = output.getWritePointer(c, start);
        // This buffer refers to the output's memory without copying, so processBlock writes
        // straight into output.
        juce::AudioBuffer<float> block(channels, output.getNumChannels(), n);
        plugin.processBlock(block, midi);
        // Cleared so MIDI a plug-in writes into the buffer is not fed back into the next block.
        midi.clear();
    }
    return output;
}

juce::AudioBuffer<float> fullScaleNoise(int numChannels, int length, unsigned seed)
{
    // A fixed seed gives the same noise on each call.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    juce::AudioBuffer<float> audio(numChannels, length);
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample(c, i, uniform(random));
    return audio;
}

juce::AudioBuffer<float> sine(int numChannels, int length, double sampleRate, double frequency, float level)
{
    juce::AudioBuffer<float> audio(numChannels, length);
    for (int i = 0; i < length; ++i)
    {
        // Phase is zero at sample 0 and every channel gets the same value; 240 Hz at 48000 Hz
        // repeats every 200 samples.
        const float v = level * float(std::sin(2.0 * M_PI * frequency * double(i) / sampleRate));
        for (int c = 0; c < numChannels; ++c)
            audio.setSample(c, i, v);
    }
    return audio;
}

juce::AudioBuffer<float> silence(int numChannels, int length)
{
    juce::AudioBuffer<float> audio(numChannels, length);
    audio.clear(); // a new AudioBuffer holds whatever the heap had
    return audio;
}

juce::AudioBuffer<float> concatenate(const std::vector<juce::AudioBuffer<float>>& parts)
{
    int length = 0;
    for (const auto& part : parts)
        length += part.getNumSamples();
    // The channel count is taken from the first part, so parts must not be empty and each part
    // needs at least that many channels.
    juce::AudioBuffer<float> audio(parts.front().getNumChannels(), length);
    int at = 0;
    for (const auto& part : parts)
    {
        for (int c = 0; c < audio.getNumChannels(); ++c)
            audio.copyFrom(c, at, part, c, 0, part.getNumSamples());
        at += part.getNumSamples();
    }
    return audio;
}

Problems findProblems(const juce::AudioBuffer<float>& audio)
{
    Problems problems;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            const float v = audio.getSample(c, i);
            // Channels form the outer loop, so first keeps the smallest index over all channels: a
            // bad sample at index 3 of channel 1 replaces one at index 10 of channel 0.
            if (std::fpclassify(v) != FP_NORMAL && std::fpclassify(v) != FP_ZERO &&
                (problems.first < 0 || i < problems.first))
                problems.first = i;
            // Normal values and zero are not counted.
            switch (std::fpclassify(v))
            {
            case FP_NAN: ++problems.nan; break;
            case FP_INFINITE: ++problems.inf; break;
            case FP_SUBNORMAL: ++problems.subnormal; break;
            default: break;
            }
        }
    return problems;
}

std::string describe(const Problems& problems)
{
    std::ostringstream text;
    text << problems.nan << " NaN, " << problems.inf << " infinite, " << problems.subnormal << " subnormal samples";
    // first stays -1 when no bad sample was found, and the position is then left out.
    if (problems.first >= 0)
        text << ", the first at sample " << problems.first;
    return text.str();
}

float maxDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;
    // Only the overlapping channels and samples are compared; two empty buffers give 0.
    const int channels = std::min(a.getNumChannels(), b.getNumChannels());
    const int length = std::min(a.getNumSamples(), b.getNumSamples());
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            largest = std::max(largest, std::abs(a.getSample(c, i) - b.getSample(c, i)));
    return largest;
}

juce::MemoryBlock stateOf(juce::AudioProcessor& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation(state);
    return state;
}

void setParameter(juce::AudioProcessor& plugin, const juce::String& name, float normalised)
{
    // ASSERT_NE in a void helper records a fatal failure and leaves this function, but the calling
    // test keeps running.
    juce::AudioProcessorParameter* parameter = Vantor::Host::findParameter(plugin, name);
    ASSERT_NE(parameter, nullptr) << name;
    Vantor::Host::setNormalised(*parameter, normalised);
}

std::vector<float> parameterValues(juce::AudioProcessor& plugin)
{
    std::vector<float> values;
    // Not the VST3 wrapper's "Program": it follows "Preset", and JUCE's VST3
    // host learns of that only some time after the plug-in has.
    for (juce::AudioProcessorParameter* parameter : plugin.getParameters())
        if (parameter->getName(64) != "Program")
            values.push_back(parameter->getValue());
    return values;
}

} // namespace conformance
