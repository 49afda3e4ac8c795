/*
 * Runs an effect description through the library's processor chain inside a JUCE AudioProcessor.
 * The constructor copies the chain description and probes each listed type for mono and stereo.
 * isBusesLayoutSupported answers from those probes without creating processors. prepareToPlay must
 * run before processBlock: it takes the host tempo, or 120 without one, builds the chain through
 * setUpEffectChain and reports the chain's latency. processBlock then passes on only tempo changes
 * and runs the chain in place on the buffer.
 */
#include "EffectChainProcessor.h"

#include "PlaybackEngine/DspProcessors/AmountCurve.h"

namespace Vantor::Host
{

namespace
{
using namespace tessera::dspprocessors;

// Built on first call and shared by every later setup; the function-local static is initialised
// once even with concurrent callers.
const ProcessorParameterDictionary& dictionary()
{
    static const ProcessorParameterDictionary instance;
    return instance;
}

constexpr double defaultBpm = 120.0;

// Creates a throwaway instance of each listed type and asks it to take numChannels in and out at
// 48000 Hz and the chain's largest sub-block. An unknown type or the first refusal gives false; an
// empty description gives true.
bool everyProcessorAccepts(const ProcessorChain::ChainData& chainData, int numChannels)
{
    for (const ProcessorChain::ProcessorData& data : chainData)
    {
        ProcessorHandle handle = createProcessor(data.name.c_str());
        ProcessorBase* processor = handle != nullptr ? processorFromHandle(handle) : nullptr;
        const bool accepted = processor != nullptr &&
                              processor->setFormat(numChannels, numChannels, 48000.0, ProcessorChain::maxSubBlockSize);
        // Deleted before the early return, whatever createProcessor gave, so a refusing instance
        // is not kept.
        deleteProcessor(handle);
        if (!accepted)
            return false;
    }
    return true;
}
} // namespace

void setUpEffectChain(ProcessorChain& chain, const ProcessorChain::ChainData& chainData, float amountPercent,
                      int numChannels, double sampleRate, double bpm)
{
    chain.setup(chainData, numChannels, sampleRate);
    // Processors line up with the description only when every type exists;
    // descriptions from files are checked for that before they get here.
    if (chain.getNumProcessors() != int(chainData.size()))
        return;
    // Each amount-controlled setting arrives as processor index, parameter index and its value at
    // amountPercent, and is written straight into that processor.
    forEachAmountSetting(chainData, dictionary(), amountPercent,
                         [&chain](int processorIndex, int parameterIndex, float value)
                         {
                             processorFromHandle(chain.getProcessor(processorIndex))
                                 ->setPropertyValue(propertyTypeParameter, parameterIndex, value);
                         });
    // The tempo and the reset come after the amount settings, so the first block starts from
    // cleared state with the final values.
    for (int i = 0; i < chain.getNumProcessors(); ++i)
    {
        ProcessorBase* processor = processorFromHandle(chain.getProcessor(i));
        processor->setPropertyValue(propertyTypeTempo, -1, float(bpm));
        processor->reset();
    }
}

// chainData is a by-value member, so the description stays with this object after effect is gone.
EffectChainProcessor::EffectChainProcessor(const tessera::playback_view_model::EffectInfo& effect, float amountPercent)
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      name(juce::String::fromUTF8(effect.name.c_str())), chainData(*effect.processors), amountPercent(amountPercent)
{
    changes.reserve(4);
    // Probed once here so layout queries, which a host may repeat, cost nothing.
    acceptsMono = everyProcessorAccepts(chainData, 1);
    acceptsStereo = everyProcessorAccepts(chainData, 2);
}

EffectChainProcessor::~EffectChainProcessor() = default;

bool EffectChainProcessor::isBusesLayoutSupported(const BusesLayout& layout) const
{
    const juce::AudioChannelSet output = layout.getMainOutputChannelSet();
    // The input set must equal the output set; acceptsChannels refuses any count other than 1 or
    // 2.
    return layout.getMainInputChannelSet() == output && acceptsChannels(output.size());
}

void EffectChainProcessor::prepareToPlay(double sampleRate, int)
{
    double bpm = defaultBpm;
    if (juce::AudioPlayHead* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto hostBpm = position->getBpm())
                bpm = *hostBpm;
    // Seeding lastBpm means processBlock queues nothing while the host keeps the tempo the chain
    // was set up with.
    lastBpm = bpm;
    setUpEffectChain(chain, chainData, amountPercent, getTotalNumOutputChannels(), sampleRate, bpm);
    setLatencySamples(chain.getLatencySamples());
}

void EffectChainProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // Cleared every block, so a queued tempo change is delivered once.
    changes.clear();
    if (juce::AudioPlayHead* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto bpm = position->getBpm(); bpm && *bpm != lastBpm)
            {
                lastBpm = *bpm;
                // A host going from 120 to 90 queues 90 in that block only; later blocks at 90
                // queue nothing.
                changes.appendPropertyChange(0, -1, propertyTypeTempo, -1, float(lastBpm));
            }
    // With fewer buffer channels than the chain was built for, for example a mono buffer on a
    // stereo chain, the chain gets zero samples and reads no missing channel.
    const int numSamples = buffer.getNumChannels() >= chain.getNumChannels() ? buffer.getNumSamples() : 0;
    chain.process(const_cast<float**>(buffer.getArrayOfWritePointers()), numSamples, changes);
}

} // namespace Vantor::Host
