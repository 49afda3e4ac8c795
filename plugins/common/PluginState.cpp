#include "common/PluginState.h"

#include <cmath>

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

    // The framework clamps values outside a parameter's range but would take a
    // NaN as it is and hand it to the host and every later save. Without its
    // entry, such a parameter keeps its current value.
    for (int i = xml->getNumChildElements(); --i >= 0;)
        if (const juce::XmlElement* param = xml->getChildElement(i);
            param->hasTagName("PARAM") && std::isnan(param->getDoubleAttribute("value")))
            xml->removeChildElement(xml->getChildElement(i), true);

    // Every parameter whose value changes reports through the listeners, so a
    // restored preset reloads and a restored amount re-maps as usual.
    state.replaceState(juce::ValueTree::fromXml(*xml));
    return true;
}

} // namespace Vantor
