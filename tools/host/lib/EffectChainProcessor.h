#pragma once

// An effect description run through the library's own processor chain, behind
// the framework's processor interface so that the offline renderer treats it
// like a hosted plug-in: same block loop, latency compensation and writing.
// The amount macro is applied as the plug-ins apply it (same curves, same
// clamping), before the first block, so a render starts on the final settings
// instead of gliding to them.

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vantor::Host
{

class EffectChainProcessor : public juce::AudioProcessor
{
  public:
    EffectChainProcessor(const tessera::playback_view_model::EffectInfo& effect, float amountPercent);
    ~EffectChainProcessor() override;

    // Builds the chain for the rate and the current (mono or stereo) layout.
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    bool isBusesLayoutSupported(const BusesLayout& layout) const override;

    const juce::String getName() const override { return name; }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    const tessera::dspprocessors::ProcessorChain& getChain() const { return chain; }

    // True when every processor of the effect takes numChannels in and out.
    bool acceptsChannels(int numChannels) const
    {
        return numChannels == 1 ? acceptsMono : numChannels == 2 && acceptsStereo;
    }

  private:
    juce::String name;
    tessera::dspprocessors::ProcessorChain::ChainData chainData;
    float amountPercent;
    tessera::dspprocessors::ProcessorChain chain;
    tessera::dspprocessors::ProcessorChain::PropertyChangeList changes;
    double lastBpm = 0.0;
    bool acceptsMono = true;
    bool acceptsStereo = true;
};

// Sets up chain for an effect the way EffectChainProcessor does: the chain is
// built, the amount-controlled settings take their values at amountPercent,
// every processor gets the tempo and is reset.
void setUpEffectChain(tessera::dspprocessors::ProcessorChain& chain,
                      const tessera::dspprocessors::ProcessorChain::ChainData& chainData, float amountPercent,
                      int numChannels, double sampleRate, double bpm);

} // namespace Vantor::Host
