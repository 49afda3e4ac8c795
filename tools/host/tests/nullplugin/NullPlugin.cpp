// A plug-in that passes audio through untouched, built with the same JUCE
// wrappers as the real ones. Whatever it allocates per block is JUCE's own
// share, which the conformance suite subtracts from the real plug-ins' counts.

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{

// A stereo-in, stereo-out processor with a single float parameter that nothing reads. Its
// processBlock leaves the host's buffer as it is, and since JUCE hands the input in that same
// buffer, the output equals the input.
class NullProcessor : public juce::AudioProcessor
{
  public:
    NullProcessor()
        : juce::AudioProcessor(BusesProperties()
                                   .withInput("Input", juce::AudioChannelSet::stereo())
                                   .withOutput("Output", juce::AudioChannelSet::stereo()))
    {
        // The parameter has ID "Amount" (version 1), a range of 0 to 100 and a default of 50. It
        // exists only to be found and set by name; no processing depends on it.
        addParameter(new juce::AudioParameterFloat(juce::ParameterID{"Amount", 1}, "Amount", 0.0f, 100.0f, 50.0f));
    }

    const juce::String getName() const override { return "VantorNull"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    // The body is empty on purpose: the buffer already holds the input samples, so leaving them
    // alone is the pass-through.
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    using juce::AudioProcessor::processBlock;
    // Accepts mono or stereo, but only when input and output match. A mono-in, stereo-out layout
    // is refused.
    bool isBusesLayoutSupported(const BusesLayout& layout) const override
    {
        const juce::AudioChannelSet output = layout.getMainOutputChannelSet();
        return (output == juce::AudioChannelSet::mono() || output == juce::AudioChannelSet::stereo()) &&
               layout.getMainInputChannelSet() == output;
    }
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool hasEditor() const override { return false; }
    // Returns null, in keeping with hasEditor() returning false.
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    // Exposes one fixed program, so setCurrentProgram and changeProgramName have nothing to do.
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    // Saves no state, and setStateInformation ignores whatever it is given.
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}
};

} // namespace

// The factory the JUCE plug-in wrappers call to create the processor. The wrapper takes ownership
// of the returned object.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NullProcessor();
}
