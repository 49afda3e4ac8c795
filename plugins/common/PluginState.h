#pragma once

// The plug-in state the host stores in its project: the host-parameter values
// as an XML document (root `Vantor` with "Plugin" and "Version") inside the
// framework's binary block (magic "VC2!", length, UTF-8 text, NUL).

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace Vantor
{

// Version written into every saved state.
inline constexpr const char* stateVersion = "0.9.0";

// Replaces dest with the current parameter values of state, tagged with pluginName.
void saveState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName, juce::MemoryBlock& dest);

// The tree the parameter state takes for a block written by saveState: the
// block's root attributes and one `PARAM` per parameter, in the block's order
// (a parameter the block lacks gets its default, a damaged value the current
// one). Empty when the block is to be ignored: too short, another magic
// number or length field, text that does not parse, another root, or another
// plug-in's name; the current settings stay then.
std::optional<juce::ValueTree> readState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName,
                                         const void* data, int sizeInBytes);

} // namespace Vantor
