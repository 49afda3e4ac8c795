#include "common/PluginProcessorBase.h"

#include "PlaybackEngine/DspProcessors/AmountCurve.h"
#include "common/AmountText.h"
#include "common/PluginState.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/SampleDelay.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <optional>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Vantor
{

namespace
{
using namespace tessera::dspprocessors;

// Room for the changes of many blocks' worth of automation, so that copying the
// queue on the audio thread never has to grow a list.
constexpr size_t changeListCapacity = 1024;

constexpr double sampleRateBeforePrepare = 48000.0;
constexpr double defaultHostTempo = 120.0;
constexpr double bypassFadeSeconds = 0.005;
// Audio counts as running while its last block began less than this long ago:
// longer than the longest block period (8192 samples at 22050 Hz).
constexpr int64_t audioRunningNanoseconds = 500'000'000;
// How often the worker looks for restored values left unannounced by an
// audio thread that stopped.
constexpr int64_t workerPollNanoseconds = 100'000'000;

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

const juce::String presetParameterID{"Preset"};
} // namespace

PluginProcessorBase::LiveChain::LiveChain()
    : chain(std::make_unique<ProcessorChain>()), dryDelay(std::make_unique<DryDelay>())
{
}

PluginProcessorBase::LiveChain::~LiveChain() = default;

PluginProcessorBase::PluginProcessorBase(const juce::String& name)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      pluginName(name), running(std::make_unique<LiveChain>()), setupThread(std::this_thread::get_id())
{
    // Inside a host nobody answers an assertion prompt.
    tessera::reportAssertionsWithoutPrompt();

    pendingChanges.reserve(changeListCapacity);
    blockChanges.reserve(changeListCapacity);
    bypassFade.setFadeLength(int(bypassFadeSeconds * sampleRateBeforePrepare));

    sem_init(&workerWake, 0, 0);
    worker = std::thread([this] { runWorker(); });
}

PluginProcessorBase::~PluginProcessorBase()
{
    stopListening();
    sem_destroy(&workerWake);
    delete waiting.exchange(nullptr);
    delete retired.exchange(nullptr);
}

//======================================================================== threads

void PluginProcessorBase::listenTo(const juce::StringArray& parameterIDs)
{
    for (const juce::String& id : parameterIDs)
    {
        jassert(numListened < maxListened);
        if (numListened >= maxListened)
            break;
        ListenedParameter& entry = listened[size_t(numListened++)];
        entry.id = id;
        entry.parameter = parameterState->getParameter(id);
        parameterState->addParameterListener(id, this);
    }
}

void PluginProcessorBase::stopListening()
{
    if (parameterState != nullptr)
        for (int i = 0; i < numListened; ++i)
            parameterState->removeParameterListener(listened[size_t(i)].id, this);
    numListened = 0;

    if (worker.joinable())
    {
        workerStopping.store(true);
        wakeWorker();
        worker.join();
    }
}

bool PluginProcessorBase::isRealtimeAudioThread() const
{
    const std::thread::id self = std::this_thread::get_id();
    return self == audioThread.load(std::memory_order_relaxed) && self != setupThread.load(std::memory_order_relaxed);
}

void PluginProcessorBase::parameterChanged(const juce::String& parameterID, float)
{
    // Called under the framework's lock of this parameter, on any thread: only
    // record the change. A sem_post and atomic stores neither wait nor allocate.
    if (std::this_thread::get_id() == publishingThread.load(std::memory_order_relaxed))
        return; // a value announced again, not changed: reloading a preset would restart its chain
    if (parameterID == presetParameterID)
    {
        presetRequested.store(true);
        wakeWorker();
        return;
    }
    for (int i = 0; i < numListened; ++i)
        if (listened[size_t(i)].id == parameterID)
        {
            listened[size_t(i)].changed.store(true);
            anyParameterChanged.store(true);
        }
}

void PluginProcessorBase::wakeWorker()
{
    sem_post(&workerWake);
}

void PluginProcessorBase::runWorker()
{
    // Background work: it yields the processor to the host's threads.
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
    for (;;)
    {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += long(workerPollNanoseconds);
        deadline.tv_sec += deadline.tv_nsec / 1'000'000'000;
        deadline.tv_nsec %= 1'000'000'000;
        while (sem_clockwait(&workerWake, CLOCK_MONOTONIC, &deadline) != 0 && errno == EINTR)
        {
        }
        if (workerStopping.load())
            return;
        if (anyUnannounced.load() && !audioRunsOnAnotherThread())
            announceRestoredValues();
        destroyRetiredChain();
        const std::lock_guard<std::mutex> lock(jobLock);
        runPendingJobs();
    }
}

void PluginProcessorBase::finishPendingWork()
{
    announceRestoredValues();
    destroyRetiredChain();
    const std::lock_guard<std::mutex> lock(jobLock);
    runPendingJobs();
}

void PluginProcessorBase::runPendingJobs()
{
    // A restored state may choose another preset: restore first.
    restoreDeferredState();
    if (presetRequested.exchange(false))
    {
        const juce::RangedAudioParameter* preset = parameterState->getParameter(presetParameterID);
        handleParameterChange(presetParameterID,
                              preset != nullptr ? preset->convertFrom0to1(preset->getValue()) : 0.0f);
    }
}

void PluginProcessorBase::destroyRetiredChain()
{
    // Held while deleting, so that a caller returns only once the chain the
    // other thread took is gone too. The audio thread never takes it.
    const std::lock_guard<std::mutex> lock(retireLock);
    delete retired.exchange(nullptr, std::memory_order_acq_rel);
}

void PluginProcessorBase::deferStateRestore(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0 || sizeInBytes > maxDeferredStateSize)
        return; // larger than any state this plug-in writes
    for (DeferredState& slot : deferredStates)
    {
        std::unique_lock<std::mutex> lock(slot.lock, std::try_to_lock);
        if (!lock.owns_lock())
            continue;
        std::memcpy(slot.bytes.data(), data, size_t(sizeInBytes));
        slot.size = sizeInBytes;
        slot.sequence = deferredStateSequence.fetch_add(1) + 1;
        lock.unlock();
        wakeWorker();
        return;
    }
}

void PluginProcessorBase::restoreDeferredState()
{
    if (deferredStateSequence.load() == deferredStateRestored)
        return;
    // The latest block wins; an older one still waiting is superseded.
    std::vector<char> bytes;
    uint64_t newest = deferredStateRestored;
    for (DeferredState& slot : deferredStates)
    {
        const std::lock_guard<std::mutex> lock(slot.lock);
        if (slot.sequence > newest)
        {
            newest = slot.sequence;
            bytes.assign(slot.bytes.data(), slot.bytes.data() + slot.size);
        }
    }
    if (newest == deferredStateRestored)
        return;
    deferredStateRestored = newest;
    if (restoreParameterValues(bytes.data(), int(bytes.size())) == RestoreOutcome::announced)
        publishParameterValuesToLv2Host();
}

bool PluginProcessorBase::audioRunsOnAnotherThread() const
{
    const std::thread::id audio = audioThread.load(std::memory_order_relaxed);
    return audio != std::thread::id() && audio != std::this_thread::get_id() &&
           steadyNanoseconds() - lastBlockStart.load(std::memory_order_relaxed) < audioRunningNanoseconds;
}

PluginProcessorBase::RestoreOutcome PluginProcessorBase::restoreParameterValues(const void* data, int sizeInBytes)
{
    const std::optional<juce::ValueTree> restored = readState(*parameterState, pluginName, data, sizeInBytes);
    if (!restored)
        return RestoreOutcome::ignored;

    // Replacing the parameter state's tree would set each changed value and
    // tell its listeners right away, under that parameter's lock, which JUCE's
    // wrappers also take on the audio thread to deliver the host's automation
    // of it. Instead the tree takes the restored attributes and order in
    // place, and the parameters are set silently: the listeners hear of them
    // when announced, and the tree takes the values from them then. Until
    // then a host re-reading the values (VST3 does after a restore) already
    // gets the restored ones.
    // The tree belongs to the plug-in's message thread, where the framework
    // writes the parameters' values into it on a timer. Inside a host that
    // thread is the plug-in's own, never the host's thread that restores, so
    // only there are the state's attributes and order taken over; elsewhere
    // the values alone are restored, and the framework writes them into the
    // tree once announced.
    // Asking which thread this is, and editing the tree (its listeners tell
    // the host), are notices to the wrapper.
    const std::lock_guard<std::recursive_mutex> notice(hostNoticeLock);
    const bool mayEditTree = juce::MessageManager::existsAndIsCurrentThread();
    juce::ValueTree& tree = parameterState->state;
    if (mayEditTree)
    {
        tree.removeAllProperties(nullptr);
        for (int i = 0; i < restored->getNumProperties(); ++i)
        {
            const juce::Identifier name = restored->getPropertyName(i);
            tree.setProperty(name, restored->getProperty(name), nullptr);
        }
    }

    for (int position = 0; position < restored->getNumChildren(); ++position)
    {
        const juce::ValueTree entry = restored->getChild(position);
        const juce::var id = entry.getProperty("id");
        const float value = entry.getProperty("value");
        ListenedParameter* const found = findListened(id.toString());
        if (found != nullptr)
            setSilently(*found, found->parameter->convertTo0to1(value));
        if (!mayEditTree)
            continue;

        const juce::ValueTree child = tree.getChildWithProperty("id", id);
        if (!child.isValid())
            continue;
        const int index = tree.indexOf(child);
        if (index != position && position < tree.getNumChildren())
            tree.moveChild(index, position, nullptr);
        if (found == nullptr)
            tree.getChild(position).setProperty("value", value, nullptr); // the framework's way
    }

    if (announcementsBelongToAudioThread())
        return RestoreOutcome::leftToAudioThread;
    announceRestoredValues();
    return RestoreOutcome::announced;
}

PluginProcessorBase::ListenedParameter* PluginProcessorBase::findListened(const juce::String& id)
{
    for (int i = 0; i < numListened; ++i)
        if (listened[size_t(i)].id == id && listened[size_t(i)].parameter != nullptr)
            return &listened[size_t(i)];
    return nullptr;
}

void PluginProcessorBase::setSilently(ListenedParameter& entry, float normalised)
{
    juce::AudioProcessorParameter& parameter = *entry.parameter;
    if (parameter.getValue() == normalised)
        return;
    parameter.setValue(normalised);
    entry.unannounced.store(true);
    anyUnannounced.store(true);
}

bool PluginProcessorBase::announcementsBelongToAudioThread() const
{
    // Announced on the thread that delivers the host's automation, the two
    // never meet at a parameter's lock. The LV2 wrapper delivers on the audio
    // thread; the VST3 wrapper too, but with the transport stopped it also
    // applies on the message thread the values the host gives its edit
    // controller; elsewhere (the standalone app) the thread that changes
    // parameters is the one that restores.
    const bool automationOnAudioThread =
        wrapperType == wrapperType_LV2 || (wrapperType == wrapperType_VST3 && transportPlaying.load());
    return automationOnAudioThread && audioRunsOnAnotherThread();
}

void PluginProcessorBase::announceRestoredValues()
{
    if (!anyUnannounced.load())
        return;
    std::unique_lock<std::recursive_mutex> lock(hostNoticeLock, std::defer_lock);
    if (!isRealtimeAudioThread())
        lock.lock();
    else if (!lock.try_lock())
        return; // another thread is telling the host something: next block
    if (!anyUnannounced.exchange(false))
        return;
    for (int i = 0; i < numListened; ++i)
    {
        ListenedParameter& entry = listened[size_t(i)];
        // The value it has now: a change made since the restore wins.
        if (entry.unannounced.exchange(false))
            entry.parameter->sendValueChangedMessageToListeners(entry.parameter->getValue());
    }
}

//======================================================================== audio

void PluginProcessorBase::prepareToPlay(double, int)
{
    setupThread.store(std::this_thread::get_id());
    finishPendingWork();
    bypassFade.setFadeLength(int(bypassFadeSeconds * getSampleRate()));
    // The framework has stored the new rate and layout before this call.
    updateChain();
    // JUCE's LV2 wrapper prepares right after instantiation, once it listens.
    publishParameterValuesToLv2Host();
}

bool PluginProcessorBase::swapInWaitingChain()
{
    if (waiting.load(std::memory_order_acquire) == nullptr)
        return false;
    // The chain replaced last time is still to be destroyed: swap next block.
    if (retired.load(std::memory_order_acquire) != nullptr)
    {
        wakeWorker();
        return false;
    }
    LiveChain* next = waiting.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return false;

    // The same delay keeps its history: bypass stays seamless across a preset change.
    if (next->latency == running->latency)
        std::swap(next->dryDelay, running->dryDelay);
    LiveChain* replaced = running.release();
    running.reset(next);
    runningGeneration = next->generation;
    // The new chain's first processor starts at its default tempo: send the
    // host's tempo again even if it has not moved.
    lastBpm = 0.0;

    retired.store(replaced, std::memory_order_release);
    wakeWorker();
    return true;
}

void PluginProcessorBase::handleChangedParameters()
{
    if (!anyParameterChanged.load(std::memory_order_acquire))
        return;
    const juce::GenericScopedTryLock<juce::CriticalSection> lock(propertyLock);
    if (!lock.isLocked())
        return; // another thread is queuing or loading a preset: next block
    anyParameterChanged.store(false);
    for (int i = 0; i < numListened; ++i)
    {
        ListenedParameter& entry = listened[size_t(i)];
        if (!entry.changed.exchange(false))
            continue;
        queueFullOnAudioThread = false;
        const float value =
            entry.parameter != nullptr ? entry.parameter->convertFrom0to1(entry.parameter->getValue()) : 0.0f;
        handleParameterChange(entry.id, value);
        if (queueFullOnAudioThread)
        {
            entry.changed.store(true);
            anyParameterChanged.store(true);
        }
    }
}

void PluginProcessorBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock(buffer, false);
}

void PluginProcessorBase::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock(buffer, true);
}

void PluginProcessorBase::runBlock(juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    const std::thread::id self = std::this_thread::get_id();
    audioThread.store(self, std::memory_order_relaxed);
    lastBlockStart.store(steadyNanoseconds(), std::memory_order_relaxed);
    announceRestoredValues();
    // One thread both setting up and processing (offline): what it asked for
    // is done before the block it processes next.
    if (self == setupThread.load(std::memory_order_relaxed))
        finishPendingWork();

    handleChangedParameters();
    swapInWaitingChain();

    bool changesTaken = false;
    {
        const juce::GenericScopedTryLock<juce::CriticalSection> lock(propertyLock);
        if (lock.isLocked())
        {
            // The changes belong to the latest rebuild; a chain published since
            // the swap above is run now, so that its first changes never land on
            // the chain it replaces. While that chain is still being built (or
            // cannot be swapped in yet), they stay queued for it.
            if (chainsStarted != runningGeneration)
                swapInWaitingChain();
            if (chainsStarted == runningGeneration)
            {
                // A swap, not a copy: both lists keep their capacity.
                std::swap(blockChanges.changes, pendingChanges.changes);
                pendingChanges.clear();
                changesTaken = true;
            }
        }
    }
    if (!changesTaken)
        blockChanges.clear();

    bool playing = false;
    if (juce::AudioPlayHead* playHead = getPlayHead())
    {
        double bpm = defaultHostTempo;
        if (const auto position = playHead->getPosition())
        {
            playing = position->getIsPlaying();
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;
        }

        if (bpm != lastBpm)
        {
            lastBpm = bpm;
            // Every processor gets the tempo: a tempo-synchronised one may sit
            // anywhere in the chain, and the others ignore it.
            blockChanges.appendPropertyChange(0, -1, propertyTypeTempo, -1, float(bpm));
        }
    }
    transportPlaying.store(playing, std::memory_order_relaxed);

    // Every chain is built for the output channel count of the current layout,
    // whose input matches; a host handing fewer channels still gets the changes applied.
    LiveChain& live = *running;
    const int numChannels = std::clamp(live.chain->getNumChannels(), 0, 2);
    float* const* io = buffer.getArrayOfWritePointers();
    const int numSamples = buffer.getNumChannels() >= numChannels ? buffer.getNumSamples() : 0;
    if (numSamples == 0 || numChannels == 0)
    {
        live.chain->process(const_cast<float**>(io), numSamples, blockChanges);
        return;
    }

    // Chunks of the chain's own sub-block size: the input of each is kept,
    // delayed by the latency, for the bypassed sound and the crossfade. The
    // changes (all at position 0) go with the first chunk.
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min(ProcessorChain::maxSubBlockSize, numSamples - done);
        float* wet[2] = {nullptr, nullptr};
        float* dry[2] = {nullptr, nullptr};
        for (int c = 0; c < numChannels; ++c)
        {
            wet[c] = io[c] + done;
            dry[c] = dryScratch[size_t(c)].data();
            std::memcpy(dry[c], wet[c], sizeof(float) * size_t(n));
        }
        live.dryDelay->processBlock(dry, numChannels, n);
        live.chain->process(wet, n, done == 0 ? blockChanges : noChanges);
        bypassFade.mix(wet, dry, numChannels, n, bypassed);
        done += n;
    }
}

void PluginProcessorBase::reset()
{
    // The framework calls this only while no audio is processed.
    const ProcessorChain& chain = *running->chain;
    for (int i = 0; i < chain.getNumProcessors(); ++i)
        if (ProcessorBase* processor = chain.getProcessorObject(i))
            processor->reset();
}

bool PluginProcessorBase::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const juce::AudioChannelSet output = layout.getMainOutputChannelSet();
    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;
    return layout.getMainInputChannelSet() == output;
}

//======================================================================== chain

void PluginProcessorBase::updateChain()
{
    // The chain is built from a copy taken under the lock, so that another
    // thread may edit the current effect meanwhile. Rate, layout and effect are
    // read together and numbered: when the host prepares on one thread while a
    // preset is chosen on another, only the rebuild that read last is
    // published, so the running chain has the newest of all three.
    // Changes still queued were computed for the chain being replaced (its
    // processor order and ranges) and would land on the new one at the swap;
    // the copy already carries the fixed settings and the pitch map, and the
    // amount is queued afresh below.
    ProcessorChain::ChainData chainData;
    double sampleRate = 0.0;
    int numChannels = 0;
    uint64_t generation = 0;
    {
        const juce::ScopedLock lock(propertyLock);
        sampleRate = getSampleRate();
        numChannels = getTotalNumOutputChannels();
        if (currentEffect.processors != nullptr)
            chainData = *currentEffect.processors;
        pendingChanges.clear();
        generation = ++chainsStarted;
    }
    if (sampleRate <= 0.0)
        sampleRate = sampleRateBeforePrepare;

    auto live = std::make_unique<LiveChain>();
    live->chain->setup(chainData, numChannels, sampleRate);
    for (int i = 0; i < live->chain->getNumProcessors(); ++i)
        if (ProcessorBase* processor = live->chain->getProcessorObject(i))
            processor->reset();
    ++numChainsBuilt;
    const int latency = live->chain->getLatencySamples();
    live->latency = latency;
    live->generation = generation;
    live->dryDelay->setDelaySamples(latency);

    std::unique_ptr<LiveChain> neverRun;
    bool published = false;
    {
        const juce::ScopedLock lock(chainLock);
        if (generation > chainPublished)
        {
            chainPublished = generation;
            neverRun.reset(waiting.exchange(live.release(), std::memory_order_acq_rel));
            published = true;
        }
        else
        {
            neverRun = std::move(live); // a rebuild that read later is already waiting or running
        }
        alignParamsToDsp();
    }
    neverRun.reset();
    destroyRetiredChain();

    // Hosts align the plug-in's output with the rest of the mix by this figure.
    if (published)
    {
        const std::lock_guard<std::recursive_mutex> notice(hostNoticeLock);
        setLatencySamples(latency);
    }

    if (juce::RangedAudioParameter* amount = getAmountParam())
        setAmount(amount->convertFrom0to1(amount->getValue()));
}

const PluginProcessorBase::ProcessorChain* PluginProcessorBase::getPendingChain() const
{
    const LiveChain* live = waiting.load(std::memory_order_acquire);
    return live != nullptr ? live->chain.get() : nullptr;
}

void PluginProcessorBase::setAmount(float amount)
{
    const juce::ScopedLock lock(propertyLock);
    if (currentEffect.processors == nullptr || currentEffect.processors->empty())
        return;

    forEachAmountSetting(*currentEffect.processors, dictionary, amount,
                         [this](int processorIndex, int parameterIndex, float value)
                         { queueParameterChange(processorIndex, parameterIndex, value); });
}

void PluginProcessorBase::queueParameterChange(int processorIndex, int parameterIndex, float value)
{
    const juce::ScopedLock lock(propertyLock);
    // Grow here, on the queuing thread, and keep a slot spare: the audio thread
    // takes this list as it is and appends the tempo change to it.
    std::vector<ProcessorChain::PropertyChange>& changes = pendingChanges.changes;
    if (changes.size() + 2 > changes.capacity())
    {
        if (isRealtimeAudioThread())
        {
            queueFullOnAudioThread = true;
            return;
        }
        changes.reserve(std::max(changeListCapacity, 2 * changes.capacity()));
    }
    pendingChanges.appendPropertyChange(0, processorIndex, propertyTypeParameter, parameterIndex, value);
}

//======================================================================== presets and state

void PluginProcessorBase::addPresetAndAmountParameters(juce::AudioProcessorValueTreeState::ParameterLayout& layout,
                                                       const juce::StringArray& presetNames, int defaultPreset)
{
    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{"Preset", 1}, "Preset", presetNames,
                                                            defaultPreset));
    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{"Amount", 1}, "Amount", juce::NormalisableRange<float>(0.0f, 100.0f, 0.0f, 1.0f), 67.0f,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction([](float value, int) { return amountToText(value); })
            .withValueFromStringFunction([](const juce::String& text) { return amountFromText(text); })));
}

int PluginProcessorBase::getNumPrograms()
{
    return std::max(1, presetNames.size());
}

int PluginProcessorBase::getCurrentProgram()
{
    const auto* preset = parameterState != nullptr
                             ? dynamic_cast<juce::AudioParameterChoice*>(parameterState->getParameter("Preset"))
                             : nullptr;
    return preset != nullptr ? preset->getIndex() : 0;
}

void PluginProcessorBase::setCurrentProgram(int index)
{
    auto* preset = parameterState != nullptr
                       ? dynamic_cast<juce::AudioParameterChoice*>(parameterState->getParameter("Preset"))
                       : nullptr;
    if (preset == nullptr || index < 0 || index >= preset->choices.size() || index == preset->getIndex())
        return;
    // As if the host had moved "Preset": listeners, the host and the editor all
    // hear of it. JUCE's VST3 wrapper chooses programs on the message thread
    // when it restores a state: then, as a restored value, it is announced on
    // the audio thread.
    if (isRealtimeAudioThread())
    {
        *preset = index;
        return;
    }
    ListenedParameter* const entry = findListened(presetParameterID);
    if (entry != nullptr && announcementsBelongToAudioThread())
    {
        setSilently(*entry, preset->convertTo0to1(float(index)));
        return;
    }
    {
        const std::lock_guard<std::recursive_mutex> notice(hostNoticeLock);
        *preset = index;
    }
    // Off the audio thread the program is in place on return, as a restored state is.
    finishPendingWork();
}

const juce::String PluginProcessorBase::getProgramName(int index)
{
    // A program without a name is refused by VST3 validators.
    if (presetNames.isEmpty())
        return index == 0 ? juce::String("Default") : juce::String();
    return presetNames[index];
}

int PluginProcessorBase::collectPresets(const std::vector<EmbeddedResource>& resources,
                                        const std::string& defaultPresetName)
{
    PresetCollection presets = Vantor::collectPresets(resources);
    presetXml = std::move(presets.textByName);
    presetNames.clear();
    for (const std::string& name : presets.names)
        presetNames.add(juce::String::fromUTF8(name.c_str()));
    return presets.indexOf(defaultPresetName);
}

bool PluginProcessorBase::loadPresetShownByParameter()
{
    auto* preset = dynamic_cast<juce::AudioParameterChoice*>(parameterState->getParameter("Preset"));
    if (preset == nullptr)
        return false;
    // The host's program follows the preset, also one that fails to load.
    {
        const std::lock_guard<std::recursive_mutex> notice(hostNoticeLock);
        updateHostDisplay(ChangeDetails().withProgramChanged(true));
    }

    const auto found = presetXml.find(preset->getCurrentChoiceName().toStdString());
    if (found == presetXml.end())
        return false;

    pugi::xml_document document;
    if (!document.load_string(found->second.c_str()))
        return false;
    std::unique_ptr<EffectInfo> effect = EffectInfo::FromXml(document);
    if (effect == nullptr)
        return false;

    effect->id = 0; // not kept: nothing reads it after parsing
    {
        const juce::ScopedLock lock(propertyLock);
        std::swap(currentEffect, *effect);
    }
    // The previous effect goes here, outside the lock.
    return true;
}

void PluginProcessorBase::getStateInformation(juce::MemoryBlock& destData)
{
    announceRestoredValues();
    saveState(*parameterState, pluginName, destData);
}

void PluginProcessorBase::setStateInformation(const void* data, int sizeInBytes)
{
    if (isRealtimeAudioThread())
    {
        deferStateRestore(data, sizeInBytes);
        return;
    }
    // Announced here, the listeners only recorded a restored preset: load it
    // now, as callers expect. Left to the audio thread, the worker loads it.
    const RestoreOutcome outcome = restoreParameterValues(data, sizeInBytes);
    if (outcome == RestoreOutcome::leftToAudioThread)
        return;
    finishPendingWork();
    // Values the restore left as they were are news to an LV2 host reopening a
    // session. (Left to the audio thread, only the changed ones are told: an
    // LV2 host that runs audio has heard every value since it prepared us.)
    if (outcome == RestoreOutcome::announced)
        publishParameterValuesToLv2Host();
}

void PluginProcessorBase::publishParameterValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    const std::lock_guard<std::recursive_mutex> notice(hostNoticeLock);
    publishingThread.store(std::this_thread::get_id());
    for (juce::AudioProcessorParameter* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
    publishingThread.store(std::thread::id());
}

} // namespace Vantor
