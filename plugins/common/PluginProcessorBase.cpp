#include "common/PluginProcessorBase.h"

#include "common/AmountCurve.h"
#include "common/AmountText.h"
#include "common/PluginState.h"

#include <pugixml.hpp>

#include <algorithm>
#include <utility>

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
} // namespace

PluginProcessorBase::PluginProcessorBase(const juce::String& name)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      pluginName(name), chain(std::make_unique<ProcessorChain>())
{
    pendingChanges.reserve(changeListCapacity);
    blockChanges.reserve(changeListCapacity);
}

PluginProcessorBase::~PluginProcessorBase() = default;

//======================================================================== audio

void PluginProcessorBase::prepareToPlay(double, int)
{
    // The framework has stored the new rate and layout before this call.
    updateChain();
    // JUCE's LV2 wrapper prepares right after instantiation, once it listens.
    publishParameterValuesToLv2Host();
}

bool PluginProcessorBase::swapInWaitingChain()
{
    if (!chainWaiting.load(std::memory_order_acquire))
        return false;
    std::unique_ptr<ProcessorChain> replaced;
    {
        const juce::ScopedLock lock(chainLock);
        if (pendingChain != nullptr)
        {
            replaced = std::move(chain);
            chain = std::move(pendingChain);
            runningGeneration = chainPublished;
            // The new chain's first processor starts at its default tempo:
            // send the host's tempo again even if it has not moved.
            lastBpm = 0.0;
        }
        chainWaiting.store(false, std::memory_order_release);
    }
    // The replaced chain and its processors go here, on the audio thread, outside the lock.
    const bool swapped = replaced != nullptr;
    replaced.reset();
    return swapped;
}

void PluginProcessorBase::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    swapInWaitingChain();

    uint64_t changesGeneration = 0;
    {
        const juce::ScopedLock lock(propertyLock);
        // A swap, not a copy: however many changes piled up while no audio ran,
        // taking them allocates nothing here. Both lists keep their capacity.
        std::swap(blockChanges.changes, pendingChanges.changes);
        pendingChanges.clear();
        changesGeneration = chainsStarted;
    }

    // The changes belong to the chain that was current when they were queued.
    // A chain published since the swap above is run now, so that its first
    // changes never land on the chain it replaces; changes for a replaced
    // chain, or for one still being built (which re-queues the amount once it
    // is published), are dropped.
    if (changesGeneration > runningGeneration)
        swapInWaitingChain();
    if (changesGeneration != runningGeneration)
        blockChanges.clear();

    if (juce::AudioPlayHead* playHead = getPlayHead())
    {
        double bpm = defaultHostTempo;
        if (const auto position = playHead->getPosition())
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;

        if (bpm != lastBpm)
        {
            lastBpm = bpm;
            // The tempo goes to the first processor only.
            blockChanges.appendPropertyChange(0, 0, propertyTypeTempo, -1, float(bpm));
        }
    }

    // Every chain is built for the output channel count of the current layout,
    // whose input matches; a host handing fewer channels still gets the changes applied.
    const int numSamples = buffer.getNumChannels() >= chain->getNumChannels() ? buffer.getNumSamples() : 0;
    chain->process(const_cast<float**>(buffer.getArrayOfWritePointers()), numSamples, blockChanges);
}

void PluginProcessorBase::reset()
{
    // The framework calls this only while no audio is processed.
    for (int i = 0; i < chain->getNumProcessors(); ++i)
        if (ProcessorBase* processor = processorFromHandle(chain->getProcessor(i)))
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

    auto newChain = std::make_unique<ProcessorChain>();
    newChain->setup(chainData, numChannels, sampleRate);
    for (int i = 0; i < newChain->getNumProcessors(); ++i)
        if (ProcessorBase* processor = processorFromHandle(newChain->getProcessor(i)))
            processor->reset();
    ++numChainsBuilt;
    const int latency = newChain->getLatencySamples();

    std::unique_ptr<ProcessorChain> neverRun;
    bool published = false;
    {
        const juce::ScopedLock lock(chainLock);
        if (generation > chainPublished)
        {
            chainPublished = generation;
            neverRun = std::move(pendingChain);
            pendingChain = std::move(newChain);
            chainWaiting.store(true, std::memory_order_release);
            published = true;
        }
        else
        {
            neverRun = std::move(newChain); // a rebuild that read later is already waiting or running
        }
        alignParamsToDsp();
    }
    neverRun.reset();

    // Hosts align the plug-in's output with the rest of the mix by this figure.
    if (published)
        setLatencySamples(latency);

    if (juce::RangedAudioParameter* amount = getAmountParam())
        setAmount(amount->convertFrom0to1(amount->getValue()));
}

const PluginProcessorBase::ProcessorChain* PluginProcessorBase::getPendingChain() const
{
    const juce::ScopedLock lock(chainLock);
    return pendingChain.get();
}

void PluginProcessorBase::setAmount(float amount)
{
    const juce::ScopedLock lock(propertyLock);
    if (currentEffect.processors == nullptr || currentEffect.processors->empty())
        return;

    const float x = amountToFraction(amount);
    const ProcessorChain::ChainData& chainData = *currentEffect.processors;
    for (size_t i = 0; i < chainData.size(); ++i)
    {
        for (const ProcessorChain::ProcessorParameterData& setting : chainData[i].parameters)
        {
            if (setting.value1 - setting.value0 == 0.0f)
                continue;
            const EditorProcessorParameterInfo& info = dictionary.getParameterInfo(chainData[i].name, setting.name);
            if (info.index < 0)
                continue;
            queueParameterChange(int(i), info.index, amountCurveValue(setting.value0, setting.value1, x, info.flags));
        }
    }
}

void PluginProcessorBase::queueParameterChange(int processorIndex, int parameterIndex, float value)
{
    const juce::ScopedLock lock(propertyLock);
    // Grow here, on the queuing thread, and keep a slot spare: the audio thread
    // takes this list as it is and appends the tempo change to it.
    std::vector<ProcessorChain::PropertyChange>& changes = pendingChanges.changes;
    if (changes.size() + 2 > changes.capacity())
        changes.reserve(std::max(changeListCapacity, 2 * changes.capacity()));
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
    // As if the host had moved "Preset": listeners, the host and the editor all hear of it.
    *preset = index;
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
    updateHostDisplay(ChangeDetails().withProgramChanged(true));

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
    saveState(*parameterState, pluginName, destData);
}

void PluginProcessorBase::setStateInformation(const void* data, int sizeInBytes)
{
    // Values the restore left as they were are news to an LV2 host reopening a session.
    if (restoreState(*parameterState, pluginName, data, sizeInBytes))
        publishParameterValuesToLv2Host();
}

void PluginProcessorBase::publishParameterValuesToLv2Host()
{
    if (wrapperType != wrapperType_LV2)
        return;
    for (juce::AudioProcessorParameter* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

} // namespace Vantor
