#pragma once

// The plug-in state the host stores in its project: the host-parameter values
// as an XML document (root `Vantor` with "Plugin" and "Version") inside the
// framework's binary block (magic "VC2!", length, UTF-8 text, NUL).

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vantor
{

// Version written into every saved state.
inline constexpr const char* stateVersion = "0.9.0";

// Replaces dest with the current parameter values of state, tagged with pluginName.
void saveState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName, juce::MemoryBlock& dest);

// Restores a block written by saveState. A block that is too short, has another
// magic number or length field, does not parse, has another root or names
// another plug-in is ignored (false) and the current settings stay.
bool restoreState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName, const void* data,
                  int sizeInBytes);

} // namespace Vantor
