#pragma once

// The host-facing audio processor shared by both plug-ins: a thin layer over a
// tessera processor chain. It rebuilds the chain from the current effect
// description when the host prepares playback or a preset is chosen, turns the
// "Amount" macro into processor parameter values, forwards the host tempo and
// runs the chain on each audio block. Subclasses add the host parameters and
// their presets.

#include "common/PresetCollection.h"

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace Vantor
{

class PluginProcessorBase : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
  public:
    using ProcessorChain = tessera::dspprocessors::ProcessorChain;
    using EffectInfo = tessera::playback_view_model::EffectInfo;

    // pluginName is the name hosts show and saved states carry.
    explicit PluginProcessorBase(const juce::String& pluginName);
    ~PluginProcessorBase() override;

    //==================================================================== juce::AudioProcessor
    const juce::String getName() const override { return pluginName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    void reset() override;
    bool hasEditor() const override { return true; }
    // Hosts offer the factory presets as programs: choosing one moves the
    // "Preset" parameter, so both routes load a preset alike and the saved
    // state keeps only the parameters.
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    //==================================================================== hooks
    // Called by updateChain while it holds chainLock.
    virtual void alignParamsToDsp() {}
    // The "Amount" host parameter, or null.
    virtual juce::RangedAudioParameter* getAmountParam() = 0;
    virtual void tempoChanged(double) {}

    // Builds a new chain from the current effect for the current sample rate
    // (48000 Hz before the host prepares) and hands it to the audio thread,
    // then re-applies the current amount. Changes still queued for the chain
    // being replaced are dropped. Reports the new chain's latency to the host.
    // Of rebuilds running at once on several threads, the one that read the
    // settings last is the one that runs.
    void updateChain();

    // Maps an amount (0…100, clamped) onto the amount-controlled settings of the
    // current effect and queues the values for the next block.
    void setAmount(float amount);

    // The two host parameters every plug-in has: "Preset" (the preset names,
    // defaultPreset chosen) and "Amount" (0…100, default 67, shown as "67 %").
    static void addPresetAndAmountParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                             const juce::StringArray& presetNames, int defaultPreset);

    //==================================================================== inspection
    juce::AudioProcessorValueTreeState& getParameterState() { return *parameterState; }
    const juce::StringArray& getPresetNames() const { return presetNames; }
    // Read it only while no other thread changes a host parameter.
    const EffectInfo& getCurrentEffect() const { return currentEffect; }
    const tessera::dspprocessors::ProcessorParameterDictionary& getDictionary() const { return dictionary; }

    // The chain the audio thread runs, and the one waiting for it (null when
    // none). Read them only while no block is being processed.
    const ProcessorChain& getChain() const { return *chain; }
    const ProcessorChain* getPendingChain() const;

    // How many chains updateChain has built so far: tells a rebuild from a mere
    // parameter change.
    int getNumChainsBuilt() const { return numChainsBuilt.load(); }

  protected:
    // Fills presetXml and presetNames from the plug-in's embedded resources;
    // returns the position of defaultPresetName in the sorted list (0 if absent).
    int collectPresets(const std::vector<EmbeddedResource>& resources, const std::string& defaultPresetName);

    // Loads the preset that the "Preset" host parameter shows into the current
    // effect. A text that yields no effect leaves the previous one; false then.
    bool loadPresetShownByParameter();

    // Tells the LV2 host every parameter's value. JUCE's LV2 wrapper sends a
    // value only when told it changed, and LV2 hosts know no other way to learn
    // them: without this they show the defaults of the description (or 0)
    // after an insert or a restore that left a value as it was. Not on the
    // audio thread: the first notice of a parameter reaches parameterChanged.
    void publishParameterValuesToLv2Host();

    // Appends a parameter change for the processor at processorIndex, to take
    // effect at the start of the next block. Any thread.
    void queueParameterChange(int processorIndex, int parameterIndex, float value);

    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterState;
    std::map<std::string, std::string> presetXml;
    juce::StringArray presetNames;
    // Written and read under propertyLock: hosts deliver automation on the
    // audio thread while the editor or a state restore changes the preset or
    // the key on another, and both walk this effect's chain data.
    EffectInfo currentEffect;
    tessera::dspprocessors::ProcessorParameterDictionary dictionary;

    // Guards pendingChanges and currentEffect; recursive, so a holder may queue
    // changes. Never held together with chainLock.
    juce::CriticalSection propertyLock;

  private:
    const juce::String pluginName;

    ProcessorChain::PropertyChangeList pendingChanges;
    ProcessorChain::PropertyChangeList blockChanges;

    juce::CriticalSection chainLock;
    std::unique_ptr<ProcessorChain> chain;
    std::unique_ptr<ProcessorChain> pendingChain;
    // Lets the audio thread see a waiting chain without taking chainLock.
    std::atomic<bool> chainWaiting{false};
    std::atomic<int> numChainsBuilt{0};
    // Rebuilds numbered when they read their settings (under propertyLock; the
    // queued changes are always for the latest of them, as each read clears
    // the queue), the number of the one last handed to the audio thread (under
    // chainLock) and of the one the audio thread runs (audio thread only).
    uint64_t chainsStarted = 0;
    uint64_t chainPublished = 0;
    uint64_t runningGeneration = 0;

    // Audio thread: runs the chain waiting for it, if any. True if it swapped.
    bool swapInWaitingChain();

    double lastBpm = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};

} // namespace Vantor
