// The audio thread of a host running a bundle during playback: while another
// thread chooses presets, restores saved states and moves every parameter as
// fast as it can (the message thread, where hosts make state calls), and
// while "Preset" is also automated on the audio thread itself, the plug-in
// neither allocates nor frees there beyond what JUCE's hosting code and
// wrappers do by themselves, which the pass-through plug-in, driven the same
// way, measures; and the bundle's code waits for no lock there beyond what
// the pass-through's does. Should the bundle's code wait, the call stacks of
// the wait and of the lock's holder are printed.
//
// Waits in the host's own code are shown, not judged: JUCE's hosting code
// takes a process-wide lock to receive the parameter values a plug-in
// reports from its audio thread (a restored state's, say), which this host's
// message thread takes all the time. With the transport stopped JUCE's VST3
// wrapper also applies the values the host gives its edit controller on the
// message thread, under the parameters' locks that the audio thread takes
// to deliver automation: a framework matter, so the storm plays.
//
// The message thread also runs its message loop now and then, as a host's
// does: JUCE's LV2 host copies every event a plug-in writes to its output
// port (the values a restored state gave its parameters, say) into a queue
// that a timer on the message thread empties. Never emptied, that queue grows
// on the audio thread, which would count the host's bookkeeping against
// whichever plug-in reports the most parameter changes.

#include "Conformance.h"

#include "AudioThreadProbe.h"

#include <atomic>
#include <random>
#include <thread>

namespace conformance
{
namespace
{

constexpr int blockSize = 512;
constexpr int numBlocks = 1200;
// Blocks between two turns of the message loop, and how long each turn lasts:
// a few of JUCE's 60 Hz timer periods, so that its queues are emptied. JUCE's
// LV2 host keeps the events of a plug-in's output port in 8 KiB before it
// grows that queue; sixteen blocks of every parameter reported stay below.
constexpr int blocksBetweenMessageTurns = 16;
constexpr int messageTurnMilliseconds = 40;

// The host's transport: playing.
class Transport : public juce::AudioPlayHead
{
  public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo position;
        position.setIsPlaying(true);
        position.setBpm(120.0);
        return position;
    }
};

testsupport::ProbeCounts audioThreadCountsUnderStorm(const Bundle& bundle)
{
    auto plugin = load(bundle, 48000.0, blockSize);
    if (plugin == nullptr || !prepare(*plugin, 2, 48000.0, blockSize))
        return {~size_t(0), 0, 0};
    Transport transport;
    plugin->setPlayHead(&transport);

    juce::AudioProcessorParameter* preset = Vantor::Host::findParameter(*plugin, "Preset");
    const int numPresets = preset != nullptr ? Vantor::Host::choiceTexts(*preset).size() : 0;
    const auto presetValue = [&](int n) { return float(n % numPresets) / float(std::max(1, numPresets - 1)); };
    std::vector<juce::AudioProcessorParameter*> automated;
    for (const char* name : {"Amount", "Scale", "Quality"})
        if (juce::AudioProcessorParameter* parameter = Vantor::Host::findParameter(*plugin, name))
            automated.push_back(parameter);

    std::vector<juce::MemoryBlock> states;
    for (int n = 0; n < 2; ++n)
    {
        if (preset != nullptr)
            Vantor::Host::setNormalised(*preset, presetValue(n));
        juce::AudioBuffer<float> buffer(2, blockSize);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock(buffer, midi);
        states.push_back(stateOf(*plugin));
    }

    // The audio thread runs on its own; the storm runs here, on the message
    // thread, where JUCE's VST3 host wants state calls made.
    testsupport::forgetRecordedWaits();
    std::atomic<bool> done{false};
    std::atomic<bool> audioRunning{false};
    std::atomic<bool> messageTurnWanted{false};
    testsupport::ProbeCounts counts;
    std::thread audio(
        [&]
        {
            const juce::AudioBuffer<float> noise = fullScaleNoise(2, blockSize * 64);
            juce::AudioBuffer<float> buffer(2, blockSize);
            juce::MidiBuffer midi;
            for (int b = 0; b < numBlocks; ++b)
            {
                for (int c = 0; c < 2; ++c)
                    buffer.copyFrom(c, 0, noise, c, (b % 64) * blockSize, blockSize);
                // The host's own bookkeeping of the automation stays outside
                // the probe; the plug-in receives it inside processBlock.
                if (preset != nullptr && b % 16 == 0)
                    Vantor::Host::setNormalised(*preset, presetValue(b / 16));
                const testsupport::AudioThreadProbe probe;
                plugin->processBlock(buffer, midi);
                counts += probe.counts();
                audioRunning = true;
                if (b % blocksBetweenMessageTurns == blocksBetweenMessageTurns - 1)
                {
                    // Outside the probe: the audio thread waits while the
                    // message thread runs its loop.
                    messageTurnWanted = true;
                    while (messageTurnWanted.load())
                        std::this_thread::yield();
                }
            }
            done = true;
        });

    // The storm comes while audio runs, as when a user works in a playing session.
    while (!audioRunning.load())
        std::this_thread::yield();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int n = 0; !done.load(); ++n)
    {
        if (messageTurnWanted.load())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(messageTurnMilliseconds);
            messageTurnWanted = false;
        }
        if (preset != nullptr)
            Vantor::Host::setNormalised(*preset, presetValue(n));
        const juce::MemoryBlock& state = states[size_t(n) % states.size()];
        plugin->setStateInformation(state.getData(), int(state.getSize()));
        for (juce::AudioProcessorParameter* parameter : automated)
            Vantor::Host::setNormalised(*parameter, unit(rng));
    }
    audio.join();
    plugin->setPlayHead(nullptr);
    // Where the bundle's code waited, should it have: the call stacks tell.
    const std::string waits = testsupport::describeRecordedWaits();
    if (!waits.empty())
        std::cout << "[ waits    ] " << bundle.plugin << " " << bundle.format << ": " << waits;
    return counts;
}

class Realtime : public testing::TestWithParam<Bundle>
{
};

TEST_P(Realtime, AudioThreadAllocatesFreesAndWaitsNothingBeyondJucesShare)
{
    const Bundle& bundle = GetParam();
    const Bundle passThrough{"VantorNull", bundle.format, bundle.format == "VST3" ? VANTOR_NULL_VST3 : VANTOR_NULL_LV2};
    const testsupport::ProbeCounts juceShare = audioThreadCountsUnderStorm(passThrough);
    const testsupport::ProbeCounts counts = audioThreadCountsUnderStorm(bundle);
    std::cout << "[ probe    ] " << bundle.plugin << " " << bundle.format << ": " << counts.describe()
              << "; pass-through: " << juceShare.describe() << " (" << numBlocks << " blocks)\n";
    EXPECT_LE(counts.allocations, juceShare.allocations);
    EXPECT_LE(counts.frees, juceShare.frees);
    EXPECT_LE(counts.lockWaitsInLibraries, juceShare.lockWaitsInLibraries);
}

INSTANTIATE_TEST_SUITE_P(Bundles, Realtime, testing::ValuesIn(allBundles()), bundleName);

} // namespace
} // namespace conformance
