/*
 * Host-side helpers shared by the plug-in tests: they find parameters by identifier, set them as
 * automation does, feed audio through processBlock in host-sized blocks, read back the running
 * chain's processors, and build or unpack raw state blocks. Larger checks drive a plug-in through
 * changing sample rates and block sizes, run several instances on parallel threads, and count what
 * the audio thread does while another thread restores states and moves parameters. A global gtest
 * environment keeps the framework's message manager alive for the whole program. Parameter helpers
 * wait for the plug-in's worker, so tests see a preset's chain as the next block would.
 */
#include "PluginTestSupport.h"

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>

namespace plugintest
{

namespace
{
// The framework's message manager, for the whole test program.
class JuceEnvironment : public testing::Environment
{
  public:
    // Created in SetUp and destroyed in TearDown, so every test runs while the framework is
    // initialised.
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

  private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation, before main runs any test; gtest takes ownership of the
// environment object.
[[maybe_unused]] testing::Environment* const juceEnvironment = testing::AddGlobalTestEnvironment(new JuceEnvironment());

// Returns the first ranged parameter whose identifier matches; parameters of other kinds are
// skipped.
juce::RangedAudioParameter& parameterWithId(juce::AudioProcessor& processor, const juce::String& id)
{
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            if (ranged->getParameterID() == id)
                return *ranged;
    // An unknown identifier throws rather than returning a dummy, so a misspelt id fails the test
    // loudly.
    throw std::runtime_error("no parameter " + id.toStdString());
}

// A null handle means the running chain has no processor at that index; callers turn that into an
// empty result.
tessera::dspprocessors::ProcessorBase* processorAt(const Vantor::PluginProcessorBase& plugin, int chainIndex)
{
    const tessera::dspprocessors::ProcessorHandle handle = plugin.getChain().getProcessor(chainIndex);
    return handle != nullptr ? tessera::dspprocessors::processorFromHandle(handle) : nullptr;
}
} // namespace

void setParameter(juce::AudioProcessor& processor, const juce::String& id, float realValue)
{
    juce::RangedAudioParameter& parameter = parameterWithId(processor, id);
    // The real value is normalised through the parameter's own range first, e.g. Amount 81.25
    // becomes its 0..1 position before delivery.
    parameter.setValueNotifyingHost(parameter.convertTo0to1(realValue));
    // A preset chosen here is loaded by the plug-in's worker: wait for it, so
    // that the test sees it as a host's next block would.
    if (auto* plugin = dynamic_cast<Vantor::PluginProcessorBase*>(&processor))
        plugin->finishPendingWork();
}

float getParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    juce::RangedAudioParameter& parameter = parameterWithId(processor, id);
    return parameter.convertFrom0to1(parameter.getValue());
}

void runOneBlock(juce::AudioProcessor& processor, int numSamples)
{
    // The buffer has as many channels as the processor outputs and is cleared, so each call sends
    // silence.
    juce::AudioBuffer<float> buffer(processor.getTotalNumOutputChannels(), numSamples);
    buffer.clear();
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
}

std::vector<std::vector<float>> processAudio(juce::AudioProcessor& processor,
                                             const std::vector<std::vector<float>>& input, int blockSize)
{
    // Output starts as a copy of input so it has the right shape; every sample is then
    // overwritten.
    std::vector<std::vector<float>> output = input;
    const int numChannels = int(input.size());
    // front() needs at least one channel, and every channel is taken to be as long as the first.
    const int numSamples = int(input.front().size());
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < numSamples; start += blockSize)
    {
        // The last block may be shorter: 1000 samples in blocks of 256 give 256, 256, 256 and then
        // 232.
        const int n = std::min(blockSize, numSamples - start);
        // avoidReallocating is true, so shrinking to the last block keeps the memory reserved for
        // blockSize.
        buffer.setSize(numChannels, n, false, false, true);
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.copyFrom(ch, 0, input[size_t(ch)].data() + start, n);
        processor.processBlock(buffer, midi);
        for (int ch = 0; ch < numChannels; ++ch)
            std::memcpy(output[size_t(ch)].data() + start, buffer.getReadPointer(ch), sizeof(float) * size_t(n));
    }
    return output;
}

std::optional<float> chainParameter(const Vantor::PluginProcessorBase& plugin, int chainIndex,
                                    const std::string& parameterName)
{
    tessera::dspprocessors::ProcessorBase* processor = processorAt(plugin, chainIndex);
    if (processor == nullptr)
        return std::nullopt;
    // Parameters are matched by the name the processor reports; the first match wins.
    for (int i = 0; i < processor->getNumParameters(); ++i)
    {
        tessera::dspprocessors::ParameterInfo info{};
        processor->getParameterInfo(i, &info);
        if (parameterName == info.name)
            return processor->getPropertyValue(tessera::dspprocessors::propertyTypeParameter, i);
    }
    return std::nullopt;
}

std::optional<float> chainTempo(const Vantor::PluginProcessorBase& plugin, int chainIndex)
{
    tessera::dspprocessors::ProcessorBase* processor = processorAt(plugin, chainIndex);
    if (processor == nullptr)
        return std::nullopt;
    // The tempo is read as a property of the processor itself, with -1 passed as the index.
    return processor->getPropertyValue(tessera::dspprocessors::propertyTypeTempo, -1);
}

juce::Optional<juce::AudioPlayHead::PositionInfo> FixedTempoPlayHead::getPosition() const
{
    PositionInfo info;
    // With no bpm the position carries no tempo at all, rather than a tempo of zero.
    if (bpm)
        info.setBpm(*bpm);
    return info;
}

int impulseDelay(juce::AudioProcessor& processor, int numSamples, int blockSize, float level)
{
    // The impulse sits 100 samples in, so numSamples must exceed 100; a delay shorter than that
    // shows as a negative result.
    constexpr int impulseAt = 100;
    std::vector<std::vector<float>> input(size_t(processor.getTotalNumOutputChannels()),
                                          std::vector<float>(size_t(numSamples), 0.0f));
    for (auto& channel : input)
        channel[impulseAt] = level;
    const auto output = processAudio(processor, input, blockSize);
    const auto& channel = output.front();
    size_t peak = 0;
    // Strict > keeps the earliest of equal peaks; all-silent output leaves peak at 0 and returns
    // -100.
    for (size_t i = 0; i < channel.size(); ++i)
        if (std::abs(channel[i]) > std::abs(channel[peak]))
            peak = i;
    return int(peak) - impulseAt;
}

double estimatePitchHz(const float* samples, int numSamples, double sampleRate, double minHz, double maxHz)
{
    // Lags are periods in samples: at 48000 Hz between 80 and 1000 Hz they run from 48 to 601.
    const int minLag = int(sampleRate / maxHz);
    const int maxLag = int(sampleRate / minHz) + 1;
    // Each lag compares the same number of samples, stopping early enough that i + lag stays
    // inside the signal up to lag maxLag + 1.
    const int length = numSamples - maxLag - 1;
    // Indexed by lag directly and one past maxLag, so the refinement below can read both
    // neighbours of every lag it tests.
    std::vector<double> r(size_t(maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double sum = 0.0, energyA = 0.0, energyB = 0.0;
        for (int i = 0; i < length; ++i)
        {
            sum += double(samples[i]) * samples[i + lag];
            energyA += double(samples[i]) * samples[i];
            energyB += double(samples[i + lag]) * samples[i + lag];
        }
        // Dividing by both windows' energies gives a value near 1 for a repeating signal whatever
        // its level; the tiny term keeps silence from dividing by zero.
        r[size_t(lag)] = sum / std::sqrt(energyA * energyB + 1e-30);
    }
    double best = -1.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max(best, r[size_t(lag)]);
    // The shortest period that correlates almost as well as the best one.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double a = r[size_t(lag - 1)], b = r[size_t(lag)], c = r[size_t(lag + 1)];
        // Taking the first qualifying local maximum rather than the global best avoids reporting a
        // multiple of the period.
        if (b >= 0.95 * best && b >= a && b >= c)
        {
            const double d = a - 2.0 * b + c;
            // Fits a parabola through three points: a=0.9, b=1.0, c=0.96 give d=-0.14 and offset
            // 0.214, so the period is lag+0.214.
            const double offset = d != 0.0 ? 0.5 * (a - c) / d : 0.0;
            return sampleRate / (lag + offset);
        }
    }
    // Zero when no lag reaches 95 percent of the best correlation as a local peak.
    return 0.0;
}

void expectSoundUnderHostConditions(const std::function<std::unique_ptr<Vantor::PluginProcessorBase>()>& create,
                                    const std::function<int(double)>& latencyAt)
{
    // Rates and block sizes are visited in this order, so each step also tests the change from the
    // previous one, with or without releaseResources.
    const struct
    {
        double rate;
        int blockSize;
        bool releaseFirst;
    } steps[] = {{44100.0, 512, false},   {22050.0, 1, true},   {48000.0, 3, false},  {96000.0, 511, true},
                 {192000.0, 8192, false}, {88200.0, 64, false}, {44100.0, 4096, true}};

    std::unique_ptr<Vantor::PluginProcessorBase> plugin = create();
    // A fixed seed makes every run feed the same noise.
    juce::Random random(11);
    juce::MidiBuffer midi;
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << step.rate << " Hz, blocks of " << step.blockSize);
        if (step.releaseFirst)
            plugin->releaseResources();
        // The rate is set before prepareToPlay, in the order hosts use, so the plug-in sees
        // consistent details while preparing.
        plugin->setRateAndBufferSizeDetails(step.rate, step.blockSize);
        plugin->prepareToPlay(step.rate, step.blockSize);
        EXPECT_EQ(plugin->getLatencySamples(), latencyAt(step.rate));

        // Half a second of noise at full scale, then half a second of silence,
        // where decaying filter states would turn subnormal.
        const int numSamples = int(step.rate);
        juce::AudioBuffer<float> buffer(2, step.blockSize);
        int badSamples = 0;
        for (int start = 0; start < numSamples; start += step.blockSize)
        {
            // Blocks starting in the first half get noise, the rest silence.
            const bool noise = start < numSamples / 2;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < step.blockSize; ++i)
                    buffer.setSample(ch, i, noise ? 2.0f * random.nextFloat() - 1.0f : 0.0f);
            plugin->processBlock(buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < step.blockSize; ++i)
                {
                    const float y = buffer.getSample(ch, i);
                    // Counts both NaN or infinite samples and subnormal ones.
                    badSamples += !std::isfinite(y) || std::fpclassify(y) == FP_SUBNORMAL;
                }
        }
        EXPECT_EQ(badSamples, 0);
        // The chain must report the new rate, showing it was rebuilt for it.
        EXPECT_EQ(plugin->getChain().getSampleRate(), step.rate);
    }
}

void expectInstancesSideBySide(const std::function<std::unique_ptr<Vantor::PluginProcessorBase>()>& create,
                               const std::function<int(double)>& latencyAt)
{
    // 48000 appears twice, so two instances at the same rate also run together.
    const double rates[] = {44100.0, 48000.0, 96000.0, 22050.0, 88200.0, 48000.0};
    constexpr int numInstances = int(std::size(rates));
    // Both vectors are sized before any thread starts and each thread writes only its own slot, so
    // no synchronisation is needed; -1 remains when a thread never got that far.
    std::vector<int> reportedLatency(numInstances, -1);
    std::vector<int> badSamples(numInstances, -1);

    std::vector<std::thread> threads;
    for (int n = 0; n < numInstances; ++n)
        threads.emplace_back(
            [&, n]
            {
                std::unique_ptr<Vantor::PluginProcessorBase> plugin = create();
                plugin->setRateAndBufferSizeDetails(rates[n], 256);
                plugin->prepareToPlay(rates[n], 256);
                reportedLatency[size_t(n)] = plugin->getLatencySamples();

                juce::AudioBuffer<float> buffer(2, 256);
                juce::MidiBuffer midi;
                int bad = 0;
                // Half a second of whole 256-sample blocks: 44100 Hz gives 22050 / 256 = 86
                // blocks; phase runs on across blocks so the sine has no joins.
                for (int block = 0, phase = 0; block < int(rates[n] / 2) / 256; ++block)
                {
                    for (int i = 0; i < 256; ++i, ++phase)
                        for (int ch = 0; ch < 2; ++ch)
                            buffer.setSample(ch, i, 0.4f * float(std::sin(2.0 * M_PI * 180.0 * phase / rates[n])));
                    plugin->processBlock(buffer, midi);
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < 256; ++i)
                            bad += !std::isfinite(buffer.getSample(ch, i));
                }
                badSamples[size_t(n)] = bad;
            });
    for (std::thread& thread : threads)
        thread.join();

    // Results are read only after every thread has joined.
    for (int n = 0; n < numInstances; ++n)
    {
        EXPECT_EQ(reportedLatency[size_t(n)], latencyAt(rates[n])) << "instance " << n;
        EXPECT_EQ(badSamples[size_t(n)], 0) << "instance " << n;
    }
}

std::vector<char> savedState(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    const char* data = static_cast<const char*>(block.getData());
    return std::vector<char>(data, data + block.getSize());
}

std::string stateText(const std::vector<char>& block)
{
    // A block too short for the 8-byte header and trailing NUL yields an empty string.
    if (block.size() < 9)
        return {};
    // Skips the 8 header bytes and drops the final NUL: a 60-byte block holds 51 characters of
    // text.
    return std::string(block.data() + 8, block.size() - 9);
}

std::vector<char> stateBlock(const std::string& text)
{
    // Little-endian magic number and text length, the text, a NUL.
    const uint32_t header[2] = {0x21324356u, uint32_t(text.size())};
    // Sized for header, text and one NUL; the zero fill supplies the NUL.
    std::vector<char> block(sizeof header + text.size() + 1, '\0');
    for (size_t i = 0; i < 8; ++i)
        block[i] = char((header[i / 4] >> (8 * (i % 4))) & 0xFF);
    std::copy(text.begin(), text.end(), block.begin() + 8);
    return block;
}

void expectMixerEffectHeader(const pugi::xml_node& effect, const std::string& name, const char* id,
                             const char* effectsGroup, const char* color, const char* processorName)
{
    std::vector<std::string> attributes;
    for (const pugi::xml_attribute attribute : effect.attributes())
        attributes.emplace_back(attribute.name());
    // The names are compared as one ordered list, so a missing, extra or reordered attribute
    // fails.
    EXPECT_EQ(attributes,
              (std::vector<std::string>{"Name", "Id", "EffectsGroup", "UseAmount", "AmountDefault", "Color"}));
    EXPECT_STREQ(effect.attribute("Name").value(), name.c_str());
    EXPECT_STREQ(effect.attribute("Id").value(), id);
    EXPECT_STREQ(effect.attribute("EffectsGroup").value(), effectsGroup);
    // AmountDefault is required only to be present in order; its value is not checked.
    EXPECT_STREQ(effect.attribute("UseAmount").value(), "1");
    EXPECT_STREQ(effect.attribute("Color").value(), color);
    const auto processors = effect.children("Processor");
    EXPECT_EQ(std::distance(processors.begin(), processors.end()), 1);
    EXPECT_STREQ(effect.child("Processor").attribute("Name").value(), processorName);
}

AudioThreadCounts audioThreadCountsUnderStorm(Vantor::PluginProcessorBase& plugin,
                                              const juce::StringArray& otherParameters, int numBlocks)
{
    constexpr int blockSize = 512;
    constexpr double rate = 48000.0;
    plugin.setRateAndBufferSizeDetails(rate, blockSize);
    plugin.prepareToPlay(rate, blockSize);

    juce::RangedAudioParameter& preset = parameterWithId(plugin, "Preset");
    const int numPresets = plugin.getPresetNames().size();
    // Two states are saved, taken after choosing presets 0 and 1; the modulo keeps a one-preset
    // plug-in valid.
    std::vector<juce::MemoryBlock> states(2);
    for (size_t i = 0; i < states.size(); ++i)
    {
        setParameter(plugin, "Preset", float(int(i) % numPresets));
        plugin.getStateInformation(states[i]);
    }
    std::vector<juce::RangedAudioParameter*> others;
    for (const juce::String& id : otherParameters)
        others.push_back(&parameterWithId(plugin, id));

    std::atomic<bool> done{false};
    std::atomic<int> stormRounds{0};
    std::thread storm(
        [&]
        {
            std::mt19937 rng(7);
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            // Each round chooses the next preset, restores one of the two states and moves every
            // other parameter, until the audio thread has finished.
            for (int n = 0; !done.load(); ++n)
            {
                preset.setValueNotifyingHost(preset.convertTo0to1(float(n % numPresets)));
                const juce::MemoryBlock& state = states[size_t(n) % states.size()];
                plugin.setStateInformation(state.getData(), int(state.getSize()));
                for (juce::RangedAudioParameter* parameter : others)
                    parameter->setValueNotifyingHost(unit(rng));
                ++stormRounds;
            }
        });

    AudioThreadCounts counts;
    std::thread audio(
        [&]
        {
            const int numChannels = plugin.getTotalNumOutputChannels();
            juce::AudioBuffer<float> buffer(numChannels, blockSize);
            juce::MidiBuffer midi;
            std::mt19937 rng(3);
            std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
            // 64 blocks of noise are generated but offsets use b % 63, so each copy starts at most
            // 62 blocks in and stays inside the vector.
            std::vector<float> source(size_t(blockSize) * 64);
            for (float& x : source)
                x = noise(rng);

            // Taken before the first block, so the condition below counts only rounds completed
            // while the audio thread was running.
            const int roundsBefore = stormRounds.load();
            for (int b = 0; b < numBlocks || stormRounds.load() < roundsBefore + 2; ++b)
            {
                for (int c = 0; c < numChannels; ++c)
                    buffer.copyFrom(c, 0, source.data() + size_t(b % 63) * blockSize, blockSize);
                if (b % 16 == 0)
                {
                    // This probe's scope ends at the closing brace, so it counts only the delivery
                    // of the preset change, never processBlock.
                    const testsupport::AudioThreadProbe probe;
                    preset.setValueNotifyingHost(preset.convertTo0to1(float(b / 16 % numPresets)));
                    counts.parameterDelivery += probe.counts();
                }
                const testsupport::AudioThreadProbe probe;
                plugin.processBlock(buffer, midi);
                counts.processBlock += probe.counts();
            }
        });
    // The audio thread is joined before done is set, so the storm continues for every block.
    audio.join();
    done = true;
    storm.join();
    return counts;
}

std::vector<float> chainSettings(const Vantor::PluginProcessorBase& plugin, int chainIndex)
{
    std::vector<float> values;
    // Reads the processor object directly rather than through a handle as chainParameter does; an
    // absent processor gives an empty vector.
    tessera::dspprocessors::ProcessorBase* processor = plugin.getChain().getProcessorObject(chainIndex);
    if (processor == nullptr)
        return values;
    for (int i = 0; i < processor->getNumParameters(); ++i)
    {
        tessera::dspprocessors::ParameterInfo info{};
        processor->getParameterInfo(i, &info);
        // Each kept value is read with property type 0 and the parameter's index.
        if ((info.flags & 128) == 0)
            values.push_back(processor->getPropertyValue(0, i));
    }
    return values;
}

void expectPresetChosenOnAudioThreadTakesEffect(
    const std::function<std::unique_ptr<Vantor::PluginProcessorBase>()>& create)
{
    constexpr int blockSize = 512;
    constexpr float amount = 23.0f;
    std::unique_ptr<Vantor::PluginProcessorBase> plugin = create();
    plugin->setRateAndBufferSizeDetails(48000.0, blockSize);
    plugin->prepareToPlay(48000.0, blockSize);
    setParameter(*plugin, "Amount", amount);
    const int numPresets = plugin->getPresetNames().size();
    // The next preset after the current one, wrapping at the end: with 8 presets, preset 7 leads
    // to 0.
    const int target = (int(getParameter(*plugin, "Preset")) + 1) % numPresets;
    juce::RangedAudioParameter& preset = parameterWithId(*plugin, "Preset");

    juce::AudioBuffer<float> buffer(plugin->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    const auto block = [&]
    {
        buffer.clear();
        plugin->processBlock(buffer, midi);
    };
    testsupport::ProbeCounts onAudioThread;
    int builtBefore = 0;
    // Every processBlock here runs on one new thread standing in for the host's audio thread.
    std::thread(
        [&]
        {
            // Two blocks first so any initial chain is already running and counted before the
            // change.
            block();
            block();
            builtBefore = plugin->getNumChainsBuilt();
            // The probe counts the preset change and the block after it, the host's view of
            // choosing a preset.
            const testsupport::AudioThreadProbe probe;
            preset.setValueNotifyingHost(preset.convertTo0to1(float(target)));
            block();
            onAudioThread = probe.counts();
        })
        .join();
    // Not built on the audio thread: the worker builds it.
    EXPECT_TRUE(onAudioThread.clean()) << onAudioThread.describe();

    // The worker builds the new chain by itself (a generous limit: only a
    // worker that never runs fails here; the chain may already be running)...
    for (int waited = 0; plugin->getNumChainsBuilt() == builtBefore && waited < 60000; waited += 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(plugin->getNumChainsBuilt(), builtBefore) << "the worker did not build the chosen preset";
    plugin->finishPendingWork(); // ...and finishes queuing its settings

    // ...and the audio thread runs it from its next block on.
    std::vector<float> settings;
    std::thread(
        [&]
        {
            block();
            settings = chainSettings(*plugin, 0);
        })
        .join();
    // After that block no chain waits to be swapped in, so the settings just read come from the
    // new chain.
    EXPECT_EQ(plugin->getPendingChain(), nullptr);

    // The reference chooses the same preset through setParameter, which waits for the worker, and
    // one block swaps its chain in.
    std::unique_ptr<Vantor::PluginProcessorBase> reference = create();
    reference->setRateAndBufferSizeDetails(48000.0, blockSize);
    reference->prepareToPlay(48000.0, blockSize);
    setParameter(*reference, "Amount", amount);
    setParameter(*reference, "Preset", float(target));
    runOneBlock(*reference, blockSize);
    // Checked first, so two empty lists cannot pass the comparison as equal.
    EXPECT_FALSE(settings.empty());
    EXPECT_EQ(settings, chainSettings(*reference, 0)) << "preset " << target;
}

} // namespace plugintest
