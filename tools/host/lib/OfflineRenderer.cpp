#include "OfflineRenderer.h"

#include <algorithm>
#include <cmath>

namespace Vantor::Host
{

namespace
{
// A transport that plays from the start at a fixed tempo, so tempo-synced
// processing sees what a host's offline bounce gives it.
class OfflinePlayHead : public juce::AudioPlayHead
{
  public:
    OfflinePlayHead(double sampleRate, double bpm) : sampleRate(sampleRate), bpm(bpm) {}

    void setPosition(juce::int64 samples) { position = samples; }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeSignature(TimeSignature{});
        info.setTimeInSamples(position);
        info.setTimeInSeconds(double(position) / sampleRate);
        info.setPpqPosition(double(position) / sampleRate * bpm / 60.0);
        info.setIsPlaying(true);
        return info;
    }

  private:
    double sampleRate;
    double bpm;
    juce::int64 position = 0;
};

// A hosted VST3 plug-in reports a new latency through the message loop, as
// DAWs run it between calls; give it a turn when this is the message thread.
void deliverMessages()
{
    if (auto* messages = juce::MessageManager::getInstanceWithoutCreating();
        messages != nullptr && messages->isThisTheMessageThread())
        messages->runDispatchLoopUntil(5);
}

// Hosted plug-ins receive parameter changes with the next audio block, and a
// preset may change the latency. One silent block delivers them; preparing
// again afterwards starts the render from a clean state with the final latency.
void settle(juce::AudioProcessor& plugin, double sampleRate, int blockSize)
{
    plugin.prepareToPlay(sampleRate, blockSize);
    juce::AudioBuffer<float> silence(std::max(plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()),
                                     blockSize);
    silence.clear();
    juce::MidiBuffer midi;
    plugin.processBlock(silence, midi);
    deliverMessages();
    plugin.releaseResources();
}
} // namespace

juce::int64 renderedLength(juce::int64 inputSamples, int latencySamples, juce::int64 tailSamples,
                           bool compensateLatency)
{
    return inputSamples + tailSamples + (compensateLatency ? 0 : latencySamples);
}

bool setChannelLayout(juce::AudioProcessor& plugin, int numChannels)
{
    if (numChannels < 1 || numChannels > 2)
        return false;
    const juce::AudioChannelSet set = juce::AudioChannelSet::canonicalChannelSet(numChannels);
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    return plugin.setBusesLayout(layout);
}

RenderResult render(juce::AudioProcessor& plugin, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                    const RenderSettings& settings)
{
    RenderResult result;
    const int numChannels = int(reader.numChannels);
    const double sampleRate = reader.sampleRate;
    const int blockSize = std::max(1, settings.blockSize);
    const auto started = juce::Time::getMillisecondCounterHiRes();

    if (int(writer.getNumChannels()) != numChannels)
    {
        result.error = "The output must have the input's channel count";
        return result;
    }
    // A mono file through a plug-in that takes stereo only (JUCE's LV2 builds):
    // the same signal on both channels, the left one kept.
    int pluginChannels = numChannels;
    if (!setChannelLayout(plugin, numChannels))
    {
        if (numChannels == 1 && setChannelLayout(plugin, 2))
            pluginChannels = 2;
        else
        {
            result.error = "The plug-in does not accept " + juce::String(numChannels) + "-channel audio";
            return result;
        }
    }

    OfflinePlayHead playHead(sampleRate, settings.bpm);
    plugin.setPlayHead(&playHead);
    plugin.setNonRealtime(true);
    settle(plugin, sampleRate, blockSize);
    plugin.prepareToPlay(sampleRate, blockSize);
    deliverMessages();

    // The plug-in may change its latency on the first blocks (a preset chosen
    // before rendering is applied there), so it is read after the first block.
    const juce::int64 inputLength = reader.lengthInSamples;
    const double tailSeconds = std::clamp(plugin.getTailLengthSeconds(), 0.0, maxTailSeconds);
    const juce::int64 tailSamples = juce::int64(std::ceil(tailSeconds * sampleRate));

    juce::AudioBuffer<float> buffer(std::max(pluginChannels, plugin.getTotalNumOutputChannels()), blockSize);
    juce::MidiBuffer midi;
    juce::int64 readPosition = 0;
    juce::int64 toSkip = -1; // unknown until the first block has run
    juce::int64 toWrite = 0;
    juce::int64 lastReported = -1;

    while (toSkip < 0 || toWrite > 0 || toSkip > 0)
    {
        const int n = int(std::min<juce::int64>(blockSize, toSkip < 0 ? blockSize : toSkip + toWrite));
        buffer.clear();
        if (readPosition < inputLength)
        {
            const int fromFile = int(std::min<juce::int64>(n, inputLength - readPosition));
            if (!reader.read(&buffer, 0, fromFile, readPosition, true, numChannels > 1))
            {
                result.error = "Cannot read the input at sample " + juce::String(readPosition);
                plugin.releaseResources();
                plugin.setPlayHead(nullptr);
                return result;
            }
            if (pluginChannels > numChannels)
                buffer.copyFrom(1, 0, buffer, 0, 0, fromFile);
        }
        playHead.setPosition(readPosition);
        juce::AudioBuffer<float> block(buffer.getArrayOfWritePointers(), buffer.getNumChannels(), n);
        plugin.processBlock(block, midi);
        midi.clear();
        readPosition += n;

        if (toSkip < 0)
        {
            deliverMessages();
            result.latencySamples = std::max(0, plugin.getLatencySamples());
            toSkip = settings.compensateLatency ? result.latencySamples : 0;
            toWrite = renderedLength(inputLength, result.latencySamples, tailSamples, settings.compensateLatency);
        }

        int offset = 0;
        if (toSkip > 0)
        {
            offset = int(std::min<juce::int64>(toSkip, n));
            toSkip -= offset;
        }
        const int count = int(std::min<juce::int64>(n - offset, toWrite));
        if (count > 0)
        {
            const juce::AudioBuffer<float> written(block.getArrayOfWritePointers(), numChannels, n);
            if (!writer.writeFromAudioSampleBuffer(written, offset, count))
            {
                result.error = "Cannot write the output (disk full?)";
                plugin.releaseResources();
                plugin.setPlayHead(nullptr);
                return result;
            }
            toWrite -= count;
            result.samplesWritten += count;
        }

        if (settings.progress)
        {
            const juce::int64 total = std::max<juce::int64>(1, result.samplesWritten + toWrite);
            const juce::int64 permille = result.samplesWritten * 1000 / total;
            if (permille != lastReported)
            {
                lastReported = permille;
                settings.progress(double(permille) / 1000.0);
            }
        }
    }

    plugin.releaseResources();
    plugin.setPlayHead(nullptr);
    result.ok = true;
    result.audioSeconds = double(inputLength) / sampleRate;
    result.wallSeconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    return result;
}

} // namespace Vantor::Host
