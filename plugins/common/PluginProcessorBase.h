#pragma once

// The host-facing audio processor shared by both plug-ins: a thin layer over a
// tessera processor chain. It rebuilds the chain from the current effect
// description when the host prepares playback or a preset is chosen, turns the
// "Amount" macro into processor parameter values, forwards the host tempo and
// runs the chain on each audio block. Subclasses add the host parameters and
// their presets.
//
// Threads. The audio thread never allocates, frees, parses, plans or waits on
// a lock: chains are built, and replaced chains destroyed, on other threads;
// a new chain is handed over through an atomic slot and picked up at the
// start of a block; the queued changes are taken with a try-lock (when
// another thread is queuing at that moment they wait for the next block).
// Parameter listeners only record what changed, because the framework calls
// them under its own per-parameter locks, which the audio thread also takes
// when a host automates there: "Preset" and states restored on the audio
// thread go to a background worker of this instance; "Amount" and the
// subclass's other parameters are mapped at the start of the next block.
// For the same reason a restored state sets the parameter values silently
// and, inside an LV2 host, or a VST3 host playing, while audio runs,
// announces them to the listeners (the framework's parameter state, the host
// through the wrapper, the editor) from the audio thread at the start of its
// next block, where those wrappers deliver the host's automation too.
// JUCE's VST3 wrapper asks, for every notice that is not its own automation,
// whether it runs on the message thread, under a mutex each asking thread
// holds for a moment. So what this plug-in tells the host from its other
// threads (restored or chosen values, the program, the latency) is told under
// hostNoticeLock, which the audio thread only tries before announcing: when
// it is taken, the announcement waits for the next block. That keeps this
// plug-in's own notices apart; the wrapper's mutex is shared with every
// thread in the process that asks the same question (JUCE's own code, other
// plug-ins), and those can still make an announcement wait a moment.
//
// The realtime audio thread is the thread that calls processBlock without
// having created or prepared the plug-in. A single thread that does both (an
// offline renderer, a test) gets every requested change done before its next
// block, as if it were synchronous.

#include "common/BypassFade.h"
#include "common/PresetCollection.h"

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore.h>
#include <string>
#include <thread>

namespace tessera::audio
{
template <typename SampleT, int maxNumChannels> class SampleDelay;
}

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
    // While bypassed the input comes out delayed by the reported latency, so
    // the track stays in time; switching crossfades.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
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
    // Announces the values of a restore first, so that they are saved.
    void getStateInformation(juce::MemoryBlock& destData) override;
    // On the realtime audio thread the block is copied (up to maxDeferredStateSize
    // bytes; a larger one is ignored) and restored by the worker.
    void setStateInformation(const void* data, int sizeInBytes) override;

    //==================================================================== juce::AudioProcessorValueTreeState::Listener
    // Records the change; see the thread notes above. Final: subclasses handle
    // changes in handleParameterChange.
    void parameterChanged(const juce::String& parameterID, float newValue) final;

    // Does the preset changes and state restores requested so far (those the
    // worker has not done yet) on this thread, waiting while the worker is in
    // the middle of one. For setup code and tests; never the audio thread.
    void finishPendingWork();

    static constexpr int maxDeferredStateSize = 16384;

    //==================================================================== hooks
    // What a change of a listened host parameter does. "Preset" is handled on
    // a thread that may build chains, never the realtime audio thread; the
    // others at the start of a block on the audio thread, with propertyLock
    // held: they may only queue changes and edit the current effect in place.
    virtual void handleParameterChange(const juce::String& parameterID, float newValue) = 0;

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
    const ProcessorChain& getChain() const { return *running->chain; }
    const ProcessorChain* getPendingChain() const;

    // How many chains updateChain has built so far: tells a rebuild from a mere
    // parameter change.
    int getNumChainsBuilt() const { return numChainsBuilt.load(); }

  protected:
    // Starts listening to the given host parameters (at most maxListened);
    // the subclass calls it once its parameter state exists.
    void listenTo(const juce::StringArray& parameterIDs);
    // Stops listening and stops the worker; the subclass calls it first thing
    // in its destructor, so that no change reaches a half-destroyed object.
    void stopListening();

    // True on the realtime audio thread (see the thread notes above).
    bool isRealtimeAudioThread() const;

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
    // effect at the start of the next block. Any thread; on the realtime audio
    // thread a full list is not grown and the change is tried again next block.
    void queueParameterChange(int processorIndex, int parameterIndex, float value);

    std::unique_ptr<juce::AudioProcessorValueTreeState> parameterState;
    std::map<std::string, std::string> presetXml;
    juce::StringArray presetNames;
    // Written and read under propertyLock: the audio thread maps the amount
    // and the key from it while a preset load replaces it on another thread.
    EffectInfo currentEffect;
    tessera::dspprocessors::ProcessorParameterDictionary dictionary;

    // Guards pendingChanges and currentEffect; recursive, so a holder may queue
    // changes. Never held together with chainLock. The audio thread only tries it.
    juce::CriticalSection propertyLock;

  private:
    using DryDelay = tessera::audio::SampleDelay<float, 2>;

    // A chain with what travels with it: the input delayed by the chain's
    // latency (heard while bypassed) and the number of the rebuild that made it.
    struct LiveChain
    {
        LiveChain();
        ~LiveChain();
        std::unique_ptr<ProcessorChain> chain;
        std::unique_ptr<DryDelay> dryDelay;
        uint64_t generation = 0;
        int latency = 0;
    };

    struct ListenedParameter
    {
        juce::String id;
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<bool> changed{false};
        // Set by a restore, not yet told to the parameter's listeners.
        std::atomic<bool> unannounced{false};
    };
    static constexpr int maxListened = 8;

    // A state block restored on the audio thread, waiting for the worker. Two,
    // so the audio thread always finds one the worker is not reading.
    struct DeferredState
    {
        std::mutex lock; // the audio thread only ever tries it
        std::array<char, maxDeferredStateSize> bytes{};
        int size = 0;
        uint64_t sequence = 0;
    };

    const juce::String pluginName;

    ProcessorChain::PropertyChangeList pendingChanges;
    ProcessorChain::PropertyChangeList blockChanges;
    const ProcessorChain::PropertyChangeList noChanges;

    // Publishers (never the audio thread) serialise on chainLock.
    juce::CriticalSection chainLock;
    std::unique_ptr<LiveChain> running;       // audio thread
    std::atomic<LiveChain*> waiting{nullptr}; // built, not yet picked up
    std::atomic<LiveChain*> retired{nullptr}; // replaced, for the worker to destroy
    std::atomic<int> numChainsBuilt{0};
    // Rebuilds numbered when they read their settings (under propertyLock; the
    // queued changes are always for the latest of them, as each read clears
    // the queue), the number of the one last handed to the audio thread (under
    // chainLock) and of the one the audio thread runs (audio thread only).
    uint64_t chainsStarted = 0;
    uint64_t chainPublished = 0;
    uint64_t runningGeneration = 0;

    std::array<ListenedParameter, maxListened> listened;
    int numListened = 0;
    std::atomic<bool> anyParameterChanged{false};
    std::atomic<bool> presetRequested{false};
    std::atomic<bool> anyUnannounced{false};
    // When the audio thread last began a block (steady clock, nanoseconds),
    // and whether the host's transport played then.
    std::atomic<int64_t> lastBlockStart{0};
    std::atomic<bool> transportPlaying{false};

    std::array<DeferredState, 2> deferredStates;
    std::atomic<uint64_t> deferredStateSequence{0};
    uint64_t deferredStateRestored = 0; // under jobLock

    // The worker: destroys retired chains, loads requested presets, restores
    // deferred states. jobLock serialises those jobs with finishPendingWork.
    std::mutex jobLock;
    std::mutex retireLock; // serialises destroying a retired chain
    sem_t workerWake;
    std::atomic<bool> workerStopping{false};
    std::thread worker;

    // Held by other threads while they notify the host wrapper, tried by the
    // audio thread before it announces restored values (see the thread notes
    // above). Recursive: a holder's notice may reach another that takes it.
    std::recursive_mutex hostNoticeLock;

    std::atomic<std::thread::id> setupThread;
    std::atomic<std::thread::id> audioThread;
    // The thread announcing values to an LV2 host: its notices are not changes.
    std::atomic<std::thread::id> publishingThread;

    // Audio thread, between blocks.
    BypassFade bypassFade;

    std::array<std::array<float, ProcessorChain::maxSubBlockSize>, 2> dryScratch{};
    double lastBpm = 0.0;
    bool queueFullOnAudioThread = false;

    void runWorker();
    void wakeWorker();
    void runPendingJobs(); // with jobLock held
    void destroyRetiredChain();
    void restoreDeferredState();

    // Restores a saved state's parameter values without the framework's
    // notifications, then announces them here unless the audio thread is to.
    enum class RestoreOutcome
    {
        ignored,           // not a state of this plug-in: nothing changed
        announced,         // values set and told here
        leftToAudioThread, // values set, to be told at the start of the next block
    };
    RestoreOutcome restoreParameterValues(const void* data, int sizeInBytes);
    // The listened parameter of that identifier, or null.
    ListenedParameter* findListened(const juce::String& id);
    // Sets a listened parameter without telling anyone, until announced.
    void setSilently(ListenedParameter& entry, float normalised);
    // Whether values set silently are announced by the audio thread.
    bool announcementsBelongToAudioThread() const;
    // Tells the listeners of each parameter a restore set; any thread. On the
    // realtime audio thread only when hostNoticeLock is free, else next block.
    void announceRestoredValues();
    bool audioRunsOnAnotherThread() const;

    // Audio thread.
    void runBlock(juce::AudioBuffer<float>& buffer, bool bypassed);
    void handleChangedParameters();
    // Runs the chain waiting for it, if any. True if it swapped.
    bool swapInWaitingChain();
    void deferStateRestore(const void* data, int sizeInBytes);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PluginProcessorBase)
};

} // namespace Vantor
