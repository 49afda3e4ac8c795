#include "AllocationCounter.h"
#include "PluginTestSupport.h"
#include "ShellProcessor.h"

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace
{
using namespace plugintest;
using tessera::dspprocessors::processorFromHandle;

using Layout = juce::AudioProcessor::BusesLayout;

Layout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    Layout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

// Presets whose processors are all the null processor: chains with real
// handles, independent of any DSP.
std::vector<std::pair<std::string, std::string>> nullPresets()
{
    return {{"one_xml", effectText("One", {{"Null", {}}})},
            {"two_xml", effectText("Two", {{"Null", {}}, {"Null", {}}})},
            {"three_xml", effectText("Three", {{"Null", {}}, {"Null", {}}, {"Null", {}}})},
            {"empty_xml", effectText("Empty", {})},
            {"no_id_xml", effectText("No Id", {{"Null", {}}}, "Group=\"x\"")}};
}

TEST(ProcessorBase, AcceptsOnlyMonoOrStereoWithEqualInputAndOutput)
{
    ShellProcessor plugin(nullPresets(), "One");
    using S = juce::AudioChannelSet;
    const struct
    {
        S in, out;
        bool supported;
    } cases[] = {
        {S::stereo(), S::stereo(), true},
        {S::mono(), S::mono(), true},
        {S::stereo(), S::mono(), false},
        {S::mono(), S::stereo(), false},
        {S::create5point1(), S::create5point1(), false},
        {S::stereo(), S::create5point1(), false},
        {S::disabled(), S::stereo(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plugin.isBusesLayoutSupported(layoutOf(c.in, c.out)), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
}

TEST(ProcessorBase, OffersTheFixedHostFacingProperties)
{
    ShellProcessor plugin(nullPresets(), "One");
    EXPECT_EQ(plugin.getName(), "Shell");
    ASSERT_EQ(plugin.getBusCount(true), 1);
    ASSERT_EQ(plugin.getBusCount(false), 1);
    EXPECT_EQ(plugin.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(plugin.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(plugin.getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(plugin.getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_FALSE(plugin.acceptsMidi());
    EXPECT_FALSE(plugin.producesMidi());
    EXPECT_FALSE(plugin.isMidiEffect());
    EXPECT_TRUE(plugin.hasEditor());
    EXPECT_EQ(plugin.getTailLengthSeconds(), 0.0);
}

// Hosts list programs by name and select one to load a preset: the list is the
// "Preset" choice list, and choosing a program is choosing that preset.
TEST(ProcessorBase, ProgramsAreThePresetsAndChoosingOneChoosesThePreset)
{
    ShellProcessor plugin(nullPresets(), "Two");
    const juce::StringArray names = plugin.getPresetNames();
    ASSERT_EQ(plugin.getNumPrograms(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(plugin.getProgramName(i), names[i]);
    EXPECT_EQ(plugin.getCurrentProgram(), names.indexOf("Two"));

    const struct
    {
        const char* preset;
        int numProcessors;
    } cases[] = {{"Three", 3}, {"One", 1}, {"Empty", 0}, {"Two", 2}};
    for (const auto& c : cases)
    {
        const int index = names.indexOf(c.preset);
        const int builtBefore = plugin.getNumChainsBuilt();
        plugin.setCurrentProgram(index);
        EXPECT_EQ(getParameter(plugin, "Preset"), float(index)) << c.preset;
        EXPECT_EQ(plugin.getCurrentProgram(), index) << c.preset;
        EXPECT_EQ(plugin.getCurrentEffect().name, c.preset);
        EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore + 1) << c.preset;
        runOneBlock(plugin);
        EXPECT_EQ(plugin.getChain().getNumProcessors(), c.numProcessors) << c.preset;
    }

    // The current program again, or one outside the list, changes nothing.
    const int current = plugin.getCurrentProgram();
    for (int index : {current, -1, names.size()})
    {
        const int builtBefore = plugin.getNumChainsBuilt();
        plugin.setCurrentProgram(index);
        EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore) << index;
        EXPECT_EQ(plugin.getCurrentProgram(), current) << index;
    }

    // And the program follows a preset chosen through the parameter.
    setParameter(plugin, "Preset", float(names.indexOf("Three")));
    EXPECT_EQ(plugin.getCurrentProgram(), names.indexOf("Three"));
}

// VST3 hosts show the current program; they learn of a new one only when told.
TEST(ProcessorBase, ChoosingAPresetTellsTheHostTheProgramChanged)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            programChanges += details.programChanged ? 1 : 0;
        }
        int programChanges = 0;
    } listener;

    ShellProcessor plugin(nullPresets(), "One");
    plugin.addListener(&listener);
    setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Three")));
    EXPECT_EQ(listener.programChanges, 1);
    plugin.setCurrentProgram(plugin.getPresetNames().indexOf("One"));
    EXPECT_EQ(listener.programChanges, 2);
    setParameter(plugin, "Amount", 20.0f);
    EXPECT_EQ(listener.programChanges, 2);
    plugin.removeListener(&listener);
}

// JUCE's LV2 wrapper sends the host a parameter's value only when told it
// changed; a fresh or restored instance must tell it every value.
TEST(ProcessorBase, AnLv2InstanceTellsTheHostEveryValueWhenPreparedAndRestored)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
        {
            told[index] = value;
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, float> told;
    };

    for (const auto wrapper : {juce::AudioProcessor::wrapperType_LV2, juce::AudioProcessor::wrapperType_VST3})
    {
        const bool lv2 = wrapper == juce::AudioProcessor::wrapperType_LV2;
        juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
        ShellProcessor plugin(nullPresets(), "Three");
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        setParameter(plugin, "Amount", 30.0f);
        const std::vector<char> state = savedState(plugin);

        Listener listener;
        plugin.addListener(&listener);
        plugin.setRateAndBufferSizeDetails(44100.0, 256);
        plugin.prepareToPlay(44100.0, 256);
        const auto expectEveryValueTold = [&](const char* when)
        {
            const auto& parameters = plugin.getParameters();
            EXPECT_EQ(listener.told.size(), lv2 ? size_t(parameters.size()) : size_t(0)) << when;
            for (const auto& [index, value] : listener.told)
                EXPECT_EQ(value, parameters[index]->getValue()) << when << ", parameter " << index;
        };
        expectEveryValueTold("prepared");

        // A restore that leaves every value as it was is still news to the host,
        // but announcing a value is not changing it: the running chain stays.
        listener.told.clear();
        const int builtBefore = plugin.getNumChainsBuilt();
        plugin.setStateInformation(state.data(), int(state.size()));
        expectEveryValueTold("restored");
        plugin.finishPendingWork();
        EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore) << (lv2 ? "LV2" : "VST3");

        // A state that is ignored tells nothing.
        listener.told.clear();
        const std::vector<char> foreign = stateBlock("<?xml version=\"1.0\"?> <Vantor Plugin=\"Other\"/>");
        plugin.setStateInformation(foreign.data(), int(foreign.size()));
        EXPECT_TRUE(listener.told.empty());
        plugin.removeListener(&listener);
    }
}

TEST(ProcessorBase, BuildsTheFirstChainAt48kHzBeforeTheHostPrepares)
{
    ShellProcessor plugin(nullPresets(), "Two");
    const auto* pending = plugin.getPendingChain();
    ASSERT_NE(pending, nullptr);
    EXPECT_EQ(pending->getSampleRate(), 48000.0);
    EXPECT_EQ(pending->getNumChannels(), 2);
    EXPECT_EQ(pending->getNumProcessors(), 2);

    runOneBlock(plugin);
    EXPECT_EQ(plugin.getPendingChain(), nullptr);
    EXPECT_EQ(plugin.getChain().getSampleRate(), 48000.0);
    EXPECT_EQ(plugin.getChain().getNumProcessors(), 2);
}

TEST(ProcessorBase, PrepareRebuildsForTheHostRateAndLayout)
{
    ShellProcessor plugin(nullPresets(), "One");
    const struct
    {
        double rate;
        juce::AudioChannelSet channels;
    } cases[] = {{44100.0, juce::AudioChannelSet::stereo()},
                 {96000.0, juce::AudioChannelSet::mono()},
                 {22050.0, juce::AudioChannelSet::stereo()}};
    for (const auto& c : cases)
    {
        ASSERT_TRUE(plugin.setBusesLayout(layoutOf(c.channels, c.channels)));
        const int builtBefore = plugin.getNumChainsBuilt();
        plugin.setRateAndBufferSizeDetails(c.rate, 256);
        plugin.prepareToPlay(c.rate, 256);
        EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore + 1);
        runOneBlock(plugin);
        EXPECT_EQ(plugin.getChain().getSampleRate(), c.rate);
        EXPECT_EQ(plugin.getChain().getNumChannels(), c.channels.size());
        EXPECT_EQ(plugin.getChain().getNumProcessors(), 1);
    }
}

TEST(ProcessorBase, TwoPresetChangesBeforeTheNextBlockDiscardTheFirstNewChain)
{
    ShellProcessor plugin(nullPresets(), "One");
    runOneBlock(plugin);
    const auto runningHandle = plugin.getChain().getProcessor(0);

    setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Three")));
    ASSERT_NE(plugin.getPendingChain(), nullptr);
    const auto firstNew = plugin.getPendingChain()->getProcessor(0);
    EXPECT_EQ(plugin.getPendingChain()->getNumProcessors(), 3);

    setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Two")));
    ASSERT_NE(plugin.getPendingChain(), nullptr);
    EXPECT_EQ(plugin.getPendingChain()->getNumProcessors(), 2);
    const auto secondNew = plugin.getPendingChain()->getProcessor(0);
    EXPECT_NE(secondNew, firstNew);

    // Until the audio thread swaps, the old chain keeps running.
    EXPECT_EQ(plugin.getChain().getProcessor(0), runningHandle);
    runOneBlock(plugin);
    EXPECT_EQ(plugin.getChain().getProcessor(0), secondNew);
    EXPECT_EQ(plugin.getChain().getNumProcessors(), 2);

    // The registry no longer knows the first new chain's processors (a report on
    // standard error is expected here), nor the replaced chain's, which the
    // worker destroys off the audio thread (finishPendingWork waits for it).
    plugin.finishPendingWork();
    EXPECT_EQ(processorFromHandle(firstNew), nullptr);
    EXPECT_EQ(processorFromHandle(runningHandle), nullptr);
}

TEST(ProcessorBase, PresetWithoutEffectKeepsThePreviousOneAndStillRebuilds)
{
    ShellProcessor plugin(nullPresets(), "Two");
    ASSERT_TRUE(plugin.getPresetNames().contains("No Id")); // listed: it parses and has a name
    const int builtBefore = plugin.getNumChainsBuilt();

    setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("No Id")));
    EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore + 1);
    EXPECT_EQ(plugin.getCurrentEffect().name, "Two");
    ASSERT_NE(plugin.getPendingChain(), nullptr);
    EXPECT_EQ(plugin.getPendingChain()->getNumProcessors(), 2);
}

TEST(ProcessorBase, TwoPresetsOfOneNameAreBothListedAndBothLoadTheFirstText)
{
    ShellProcessor plugin({{"first_xml", effectText("Twin", {{"Null", {}}})},
                           {"second_xml", effectText("Twin", {{"Null", {}}, {"Null", {}}, {"Null", {}}})},
                           {"other_xml", effectText("Other", {{"Null", {}}, {"Null", {}}})}},
                          "Other");
    EXPECT_EQ(plugin.getPresetNames(), juce::StringArray({"Other", "Twin", "Twin"}));
    for (int index : {1, 2})
    {
        setParameter(plugin, "Preset", 0.0f);
        setParameter(plugin, "Preset", float(index));
        EXPECT_EQ(plugin.getCurrentEffect().name, "Twin");
        ASSERT_NE(plugin.getPendingChain(), nullptr);
        EXPECT_EQ(plugin.getPendingChain()->getNumProcessors(), 1) << index;
    }
}

TEST(ProcessorBase, EmptyEffectPassesAudioUnchanged)
{
    ShellProcessor plugin(nullPresets(), "Empty");
    std::vector<std::vector<float>> input(2, std::vector<float>(1500));
    for (size_t i = 0; i < input[0].size(); ++i)
    {
        input[0][i] = std::sin(0.01f * float(i));
        input[1][i] = 0.5f * std::cos(0.03f * float(i));
    }
    EXPECT_EQ(processAudio(plugin, input, 512), input);
}

TEST(ProcessorBase, ReportsNoLatencyForProcessorsWithoutDelay)
{
    ShellProcessor plugin(nullPresets(), "Three");
    EXPECT_EQ(plugin.getLatencySamples(), 0);
}

TEST(ProcessorBase, TempoReachesEveryProcessorOnlyWhenItChanges)
{
    ShellProcessor plugin({{"pair_xml", effectText("Pair", {{"DeEsser", {}}, {"Tunalo", {}}})}}, "Pair");
    FixedTempoPlayHead playHead(100.0);
    plugin.setPlayHead(&playHead);

    runOneBlock(plugin);
    ASSERT_EQ(plugin.getChain().getNumProcessors(), 2);
    EXPECT_EQ(chainTempo(plugin, 0), 100.0f);
    EXPECT_EQ(chainTempo(plugin, 1), 100.0f);

    // Same tempo: nothing is queued, so a value set behind the plug-in's back stays.
    auto* first = processorFromHandle(plugin.getChain().getProcessor(0));
    first->setPropertyValue(tessera::dspprocessors::propertyTypeTempo, -1, 77.0f);
    runOneBlock(plugin);
    EXPECT_EQ(chainTempo(plugin, 0), 77.0f);

    playHead.bpm = 90.0;
    runOneBlock(plugin);
    EXPECT_EQ(chainTempo(plugin, 0), 90.0f);
    EXPECT_EQ(chainTempo(plugin, 1), 90.0f);

    // A host without tempo information counts as 120 beats per minute.
    playHead.bpm.reset();
    runOneBlock(plugin);
    EXPECT_EQ(chainTempo(plugin, 0), 120.0f);
    EXPECT_EQ(chainTempo(plugin, 1), 120.0f);
    plugin.setPlayHead(nullptr);
}

// The tempo-synchronised delay follows the host wherever it sits in the chain:
// its repeat of a click lands on a quarter note at the host's tempo.
TEST(ProcessorBase, ASyncDelayBehindAnotherProcessorFollowsTheHostTempo)
{
    ShellProcessor plugin({{"echo_xml", effectText("Echo", {{"Null", {}},
                                                            {"SyncDelay",
                                                             {{"WetLevel", "100"},
                                                              {"FeedbackL", "0"},
                                                              {"FeedbackR", "0"},
                                                              {"HighpassL", "10"},
                                                              {"HighpassR", "10"},
                                                              {"LowpassL", "20000"},
                                                              {"LowpassR", "20000"}}}})}},
                          "Echo");
    plugin.setPlayConfigDetails(2, 2, 48000.0, 512);
    plugin.prepareToPlay(48000.0, 512);
    FixedTempoPlayHead playHead(150.0);
    plugin.setPlayHead(&playHead);

    // 150 bpm: a quarter note is 0.4 s, 19200 samples.
    std::vector<std::vector<float>> input(2, std::vector<float>(20000, 0.0f));
    input[0][0] = 1.0f;
    const auto output = processAudio(plugin, input, 512);
    size_t firstRepeat = 0;
    for (size_t n = 1; n < output[0].size() && firstRepeat == 0; ++n)
        if (output[0][n] != 0.0f)
            firstRepeat = n;
    EXPECT_EQ(firstRepeat, 19200u);
    plugin.setPlayHead(nullptr);
}

TEST(ProcessorBase, ANewChainGetsTheHostTempoEvenWhenItHasNotMoved)
{
    ShellProcessor plugin({{"a_xml", effectText("A", {{"Tunalo", {}}})}, {"b_xml", effectText("B", {{"Tunalo", {}}})}},
                          "A");
    FixedTempoPlayHead playHead(100.0);
    plugin.setPlayHead(&playHead);
    runOneBlock(plugin);
    ASSERT_EQ(chainTempo(plugin, 0), 100.0f);

    setParameter(plugin, "Preset", 1.0f);
    runOneBlock(plugin);
    ASSERT_EQ(plugin.getCurrentEffect().name, "B");
    EXPECT_EQ(chainTempo(plugin, 0), 100.0f);
    plugin.setPlayHead(nullptr);
}

TEST(ProcessorBase, ChangesQueuedForTheReplacedChainNeverReachTheNewOne)
{
    // The amount of "A" is queued at construction; "B" is chosen before any
    // block runs, as when a host restores a project right after creating the
    // plug-in. "B" holds "Attack" fixed, so nothing may move it.
    ShellProcessor plugin({{"a_xml", effectText("A", {{"Tunalo", {{"Attack", "100|0"}}}})},
                           {"b_xml", effectText("B", {{"Tunalo", {{"Attack", "50|50"}}}})}},
                          "A");
    setParameter(plugin, "Preset", 1.0f);
    runOneBlock(plugin);
    ASSERT_EQ(plugin.getCurrentEffect().name, "B");
    EXPECT_EQ(*chainParameter(plugin, 0, "Attack"), 50.0f);
}

TEST(ProcessorBase, AmountMovesOnlyAmountControlledSettingsKnownToTheDictionary)
{
    // "Attack" moves; "Tuning (Hz)" is fixed; "hysteresis" differs in case, so the
    // dictionary does not know it and the amount never moves it.
    ShellProcessor plugin({{"p_xml", effectText("P", {{"Tunalo",
                                                       {{"Attack", "100|30"},
                                                        {"Tuning (Hz)", "432|432"},
                                                        {"hysteresis", "1|0"},
                                                        {"Min Pitch (Hz)", "53.4|440"}}}})}},
                          "P");
    setParameter(plugin, "Amount", 50.0f);
    runOneBlock(plugin);
    EXPECT_NEAR(*chainParameter(plugin, 0, "Attack"), 65.0f, 1e-4f);
    EXPECT_NEAR(*chainParameter(plugin, 0, "Min Pitch (Hz)"), 153.284f, 1e-2f);
    EXPECT_EQ(*chainParameter(plugin, 0, "Tuning (Hz)"), 432.0f);
    EXPECT_EQ(*chainParameter(plugin, 0, "Hysteresis"), 1.0f); // processor default, never moved

    // A fixed setting is applied at build time only, never again by the amount.
    auto* pitch = processorFromHandle(plugin.getChain().getProcessor(0));
    pitch->setPropertyValue(0, 3, 500.0f); // "Tuning (Hz)"
    setParameter(plugin, "Amount", 10.0f);
    runOneBlock(plugin);
    EXPECT_EQ(*chainParameter(plugin, 0, "Tuning (Hz)"), 500.0f);
    EXPECT_NEAR(*chainParameter(plugin, 0, "Attack"), 93.0f, 1e-4f);
}

TEST(ProcessorBase, AmountsOutsideTheRangeAreClamped)
{
    ShellProcessor plugin({{"p_xml", effectText("P", {{"Tunalo", {{"Attack", "100|30"}}}})}}, "P");
    const struct
    {
        float amount, attack;
    } cases[] = {{150.0f, 30.0f}, {100.0f, 30.0f}, {-5.0f, 100.0f}, {0.0f, 100.0f}, {1e9f, 30.0f}};
    for (const auto& c : cases)
    {
        plugin.setAmount(c.amount);
        runOneBlock(plugin);
        EXPECT_NEAR(*chainParameter(plugin, 0, "Attack"), c.attack, 1e-4f) << c.amount;
    }
}

TEST(ProcessorBase, NewChainReceivesTheCurrentAmount)
{
    ShellProcessor plugin({{"a_xml", effectText("A", {{"Tunalo", {{"Attack", "100|0"}}}})},
                           {"b_xml", effectText("B", {{"Tunalo", {{"Attack", "40|0"}}}})}},
                          "A");
    setParameter(plugin, "Amount", 25.0f);
    setParameter(plugin, "Preset", 1.0f);
    runOneBlock(plugin);
    EXPECT_EQ(plugin.getCurrentEffect().name, "B");
    EXPECT_NEAR(*chainParameter(plugin, 0, "Attack"), 30.0f, 1e-4f);
    EXPECT_EQ(getParameter(plugin, "Amount"), 25.0f); // a preset never moves the amount
}
TEST(ProcessorBase, ChangesPiledUpWhileNoAudioRanAreTakenWithoutAllocating)
{
    // A host may stop calling processBlock (a suspended track) while the user
    // keeps moving the amount: the queue fills or outgrows its reserve, and the
    // audio thread still appends a tempo change of its own.
    ShellProcessor plugin({{"p_xml", effectText("P", {{"Tunalo", {{"Attack", "100|0"}, {"Tuning (Hz)", "430|450"}}}})}},
                          "P");
    FixedTempoPlayHead playHead(100.0);
    plugin.setPlayHead(&playHead);
    runOneBlock(plugin);
    juce::AudioBuffer<float> buffer(2, 64);
    juce::MidiBuffer midi;
    // Amount moves between blocks; each queues two changes.
    for (int amountMoves : {512, 3001, 512, 1, 4096})
    {
        for (int i = 0; i < amountMoves; ++i)
            plugin.setAmount(float(i % 101));
        playHead.bpm = *playHead.bpm + 1.0;
        buffer.clear();
        testsupport::AllocationCounter counter;
        plugin.processBlock(buffer, midi);
        EXPECT_EQ(counter.count(), 0u) << amountMoves;
        // The last change queued wins.
        EXPECT_NEAR(*chainParameter(plugin, 0, "Attack"), 100.0f - float((amountMoves - 1) % 101), 1e-4f);
        EXPECT_EQ(chainTempo(plugin, 0), float(*playHead.bpm));
    }
    plugin.setPlayHead(nullptr);
}

TEST(ProcessorBase, RebuildsOnTwoThreadsLeaveTheNewestSettingsRunning)
{
    // The host prepares for a new rate on its thread while the editor picks a
    // preset on another: whichever rebuild finishes last, the running chain
    // must have both the last rate and the last preset.
    // Pitch processors take a while to build, so the two rebuilds overlap.
    const std::pair<std::string, std::vector<std::pair<std::string, std::string>>> pitch{"Tunalo", {}};
    const std::vector<std::pair<std::string, std::string>> presets{
        {"one_xml", effectText("One", {pitch})},
        {"two_xml", effectText("Two", {pitch, pitch})},
        {"three_xml", effectText("Three", {pitch, pitch, pitch})}};
    for (int trial = 0; trial < 20; ++trial)
    {
        SCOPED_TRACE(trial);
        ShellProcessor plugin(presets, "One");
        std::thread host(
            [&]
            {
                for (int i = 0; i < 10; ++i)
                {
                    const double rate = i % 2 == 0 ? 44100.0 : 96000.0;
                    plugin.setRateAndBufferSizeDetails(rate, 256);
                    plugin.prepareToPlay(rate, 256);
                }
                plugin.setRateAndBufferSizeDetails(22050.0, 256);
                plugin.prepareToPlay(22050.0, 256);
            });
        std::thread editor(
            [&]
            {
                for (int i = 0; i < 10; ++i)
                    setParameter(plugin, "Preset", float(i % 3));
                setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Three")));
            });
        host.join();
        editor.join();
        runOneBlock(plugin);
        ASSERT_EQ(plugin.getCurrentEffect().name, "Three");
        EXPECT_EQ(plugin.getChain().getNumProcessors(), 3);
        EXPECT_EQ(plugin.getChain().getSampleRate(), 22050.0);
    }
}

TEST(ProcessorBase, PresetAmountAndStateChangesFromAnotherThreadWhileAudioRuns)
{
    // One, two or three de-essers, each with a threshold moved by the amount.
    const std::pair<std::string, std::string> threshold{"Threshold", "-10|-50"};
    ShellProcessor plugin(
        {{"one_xml", effectText("One", {{"DeEsser", {threshold}}})},
         {"two_xml", effectText("Two", {{"DeEsser", {threshold}}, {"DeEsser", {threshold}}})},
         {"three_xml",
          effectText("Three", {{"DeEsser", {threshold}}, {"DeEsser", {threshold}}, {"DeEsser", {threshold}}})}},
        "One");
    const auto presetIndex = [&](const char* name) { return float(plugin.getPresetNames().indexOf(name)); };
    plugin.setRateAndBufferSizeDetails(48000.0, 256);
    plugin.prepareToPlay(48000.0, 256);
    setParameter(plugin, "Preset", presetIndex("Two"));
    setParameter(plugin, "Amount", 25.0f);
    const std::vector<char> savedTwoAt25 = savedState(plugin);

    std::atomic<bool> done{false};
    std::thread automation(
        [&]
        {
            for (int i = 0; i < 300; ++i)
            {
                if (i % 10 == 9)
                    plugin.setStateInformation(savedTwoAt25.data(), int(savedTwoAt25.size()));
                else
                {
                    setParameter(plugin, "Preset", float(i % 3));
                    setParameter(plugin, "Amount", float((i * 37) % 101));
                }
            }
            // The last word: "Three" at amount 50.
            setParameter(plugin, "Preset", presetIndex("Three"));
            setParameter(plugin, "Amount", 50.0f);
            done = true;
        });

    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    juce::Random random(3);
    bool finite = true;
    int blocks = 0;
    while (!done || blocks < 10)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(ch, i, random.nextFloat() - 0.5f);
        plugin.processBlock(buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                finite = finite && std::isfinite(buffer.getSample(ch, i));
        ++blocks;
    }
    automation.join();
    runOneBlock(plugin);

    EXPECT_TRUE(finite);
    ASSERT_EQ(plugin.getChain().getNumProcessors(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(chainParameter(plugin, i, "Threshold").value_or(0.0f), -30.0f, 1e-4f) << i;
}
} // namespace
