#pragma once

// Renders audio through a hosted plug-in offline, block by block, from a
// reader to a writer. The offline convention: the plug-in's reported latency is
// compensated (the output lines up with the input sample for sample) and its
// tail is flushed, unless the caller keeps the latency.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace Vantor::Host
{

struct RenderSettings
{
    int blockSize = 512;
    double bpm = 120.0;
    bool compensateLatency = true;
    // Called now and then with the fraction done (0…1), on the rendering thread.
    std::function<void(double)> progress;
};

struct RenderResult
{
    bool ok = false;
    juce::String error;
    int latencySamples = 0;
    juce::int64 samplesWritten = 0;
    double audioSeconds = 0.0; // length of the input
    double wallSeconds = 0.0;  // time spent preparing and processing
};

// Longest tail flushed after the input, whatever the plug-in reports.
constexpr double maxTailSeconds = 10.0;

// How many samples the output holds for an input of inputSamples.
juce::int64 renderedLength(juce::int64 inputSamples, int latencySamples, juce::int64 tailSamples,
                           bool compensateLatency);

// Sets the plug-in's main buses to numChannels in and out (1 or 2); false when
// the plug-in refuses that layout.
bool setChannelLayout(juce::AudioProcessor& plugin, int numChannels);

// Prepares the plug-in for the reader's rate and channel count, processes the
// whole input and writes the result. The writer must have the reader's channel
// count; the plug-in is released afterwards. Mono input through a plug-in that
// takes stereo only goes in on both channels and comes out from the left.
RenderResult render(juce::AudioProcessor& plugin, juce::AudioFormatReader& reader, juce::AudioFormatWriter& writer,
                    const RenderSettings& settings);

} // namespace Vantor::Host
