#include "common/PluginState.h"

namespace Vantor
{

void saveState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName, juce::MemoryBlock& dest)
{
    // copyState takes the parameter state's lock and writes the current values first.
    const std::unique_ptr<juce::XmlElement> xml = state.copyState().createXml();
    xml->setAttribute("Plugin", pluginName);
    xml->setAttribute("Version", stateVersion);
    juce::AudioProcessor::copyXmlToBinary(*xml, dest);
}

bool restoreState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName, const void* data,
                  int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 9)
        return false;

    const std::unique_ptr<juce::XmlElement> xml = juce::AudioProcessor::getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(state.state.getType().toString()) ||
        xml->getStringAttribute("Plugin") != pluginName)
        return false;

    // Every parameter whose value changes reports through the listeners, so a
    // restored preset reloads and a restored amount re-maps as usual.
    state.replaceState(juce::ValueTree::fromXml(*xml));
    return true;
}

} // namespace Vantor
