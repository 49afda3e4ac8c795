#pragma once

// Helpers for driving a plug-in processor in-process, the way a host would:
// parameters through the framework, audio through processBlock.

#include "common/PluginProcessorBase.h"

#include "AudioThreadProbe.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <pugixml.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plugintest
{

// Sets a host parameter to a real (denormalised) value and notifies listeners,
// as host automation does.
void setParameter(juce::AudioProcessor& processor, const juce::String& id, float realValue);

// The real value of a host parameter.
float getParameter(juce::AudioProcessor& processor, const juce::String& id);

// Processes one block of silence so that a waiting chain is swapped in and the
// queued changes are applied.
void runOneBlock(juce::AudioProcessor& processor, int numSamples = 64);

// Processes input (one vector per channel) in host blocks of blockSize samples;
// returns the output.
std::vector<std::vector<float>> processAudio(juce::AudioProcessor& processor,
                                             const std::vector<std::vector<float>>& input, int blockSize);

// The current value of a named parameter of the processor at chainIndex in the
// running chain; nothing when the chain has no such processor or parameter.
std::optional<float> chainParameter(const Vantor::PluginProcessorBase& plugin, int chainIndex,
                                    const std::string& parameterName);

// The tempo the processor at chainIndex of the running chain holds.
std::optional<float> chainTempo(const Vantor::PluginProcessorBase& plugin, int chainIndex);

// A host play head reporting a fixed tempo (or no tempo at all).
class FixedTempoPlayHead : public juce::AudioPlayHead
{
  public:
    explicit FixedTempoPlayHead(std::optional<double> bpm) : bpm(bpm) {}
    juce::Optional<PositionInfo> getPosition() const override;
    std::optional<double> bpm;
};

// Checks a factory preset's `MixerEffect` element: its attributes in order
// (Name, Id, EffectsGroup, UseAmount "1", AmountDefault, Color), their values
// and a single `Processor` of the given type.
void expectMixerEffectHeader(const pugi::xml_node& effect, const std::string& name, const char* id,
                             const char* effectsGroup, const char* color, const char* processorName);

// Sends a unit impulse (scaled by level) through every channel and returns the
// position of the largest output magnitude on channel 0 relative to it.
int impulseDelay(juce::AudioProcessor& processor, int numSamples, int blockSize, float level);

// Fundamental frequency of a periodic signal by normalised autocorrelation,
// searched between minHz and maxHz, refined by a parabola.
double estimatePitchHz(const float* samples, int numSamples, double sampleRate, double minHz, double maxHz);

// Drives a fresh processor the way hosts do: every sample rate from 22050 to
// 192000 Hz, odd and large block sizes, noise at full scale, rate changes with
// and without releaseResources. Reports (as test failures) output that is not
// finite or is subnormal, a chain not rebuilt for the new rate, and a reported
// latency that differs from latencyAt(rate).
void expectSoundUnderHostConditions(const std::function<std::unique_ptr<Vantor::PluginProcessorBase>()>& create,
                                    const std::function<int(double)>& latencyAt);

// Creates, prepares and runs several instances at once, each on its own
// thread with its own sample rate, as a host loading a session does. Reports
// instances whose output is not finite or whose reported latency differs from
// latencyAt(rate).
void expectInstancesSideBySide(const std::function<std::unique_ptr<Vantor::PluginProcessorBase>()>& create,
                               const std::function<int(double)>& latencyAt);

// The saved state of a processor as bytes.
std::vector<char> savedState(juce::AudioProcessor& processor);

// The XML text inside a saved state block.
std::string stateText(const std::vector<char>& block);

// A state block around text, as the framework writes it.
std::vector<char> stateBlock(const std::string& text);

// What the probe saw on the host's audio thread: in processBlock, and in the
// framework's delivery of "Preset" automation there (setValueNotifyingHost,
// which calls the plug-in's listener under the framework's own locks).
struct AudioThreadCounts
{
    testsupport::ProbeCounts processBlock;
    testsupport::ProbeCounts parameterDelivery;
};

// Prepares the plug-in (48 kHz, 512) and runs numBlocks blocks of noise
// through it on a thread of its own, the host's audio thread. On that thread
// "Preset" is automated every 16th block, as hosts do; meanwhile another
// thread chooses presets, restores two saved states and moves each of
// otherParameters (values drawn over their ranges) as fast as it can. The
// audio thread runs on past numBlocks until that thread has done two whole
// rounds while it ran, so that a loaded machine cannot leave it without a storm.
AudioThreadCounts audioThreadCountsUnderStorm(Vantor::PluginProcessorBase& plugin,
                                              const juce::StringArray& otherParameters, int numBlocks);

// Parameters of the processor at chainIndex of the running chain, except the
// read-only meters (flag 128), in index order.
std::vector<float> chainSettings(const Vantor::PluginProcessorBase& plugin, int chainIndex);

// Chooses another preset on the host's audio thread (after moving "Amount"
// to 23): the chain is built by the plug-in's worker, not there, and from
// the first block after the worker is done the running chain holds the same
// settings as an instance that chose the preset directly.
void expectPresetChosenOnAudioThreadTakesEffect(
    const std::function<std::unique_ptr<Vantor::PluginProcessorBase>()>& create);

} // namespace plugintest
