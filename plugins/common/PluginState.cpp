#include "common/PluginState.h"

#include "common/StateBlock.h"

#include <algorithm>
#include <optional>
#include <set>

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

std::optional<juce::ValueTree> readState(juce::AudioProcessorValueTreeState& state, const juce::String& pluginName,
                                         const void* data, int sizeInBytes)
{
    // The text never reaches the framework's XML parser: the block is checked
    // and parsed on its own, and the tree handed over is built from that.
    const juce::Identifier rootType = state.state.getType();
    const std::optional<StateDocument> document = readStateBlock(
        data, sizeInBytes > 0 ? size_t(sizeInBytes) : 0, rootType.toString().toStdString(), pluginName.toStdString());
    if (!document)
        return std::nullopt;

    juce::ValueTree tree(rootType);
    for (const auto& [name, value] : document->rootAttributes)
        tree.setProperty(juce::Identifier(juce::String::fromUTF8(name.c_str())), juce::String::fromUTF8(value.c_str()),
                         nullptr);

    // One entry for every parameter, so that what the framework stores and
    // saves next is complete: the state's value when it is a finite number,
    // snapped into the range; the current value when the state's entry is
    // damaged; the default when the state has no entry (a state from before
    // the parameter existed), which is what the framework does too. Entries
    // keep the state's order, so a save, load and save gives the same bytes.
    const auto append = [&tree](const juce::RangedAudioParameter& parameter, float value)
    {
        juce::ValueTree child("PARAM");
        child.setProperty("id", parameter.paramID, nullptr);
        child.setProperty("value", value, nullptr);
        tree.appendChild(child, nullptr);
    };
    std::set<juce::String> restored;
    for (const StateDocument::Parameter& stored : document->parameters)
    {
        const juce::String id = juce::String::fromUTF8(stored.id.c_str());
        const juce::RangedAudioParameter* parameter = state.getParameter(id);
        if (parameter == nullptr)
            continue;
        const juce::NormalisableRange<float>& range = parameter->getNormalisableRange();
        append(*parameter, stored.value ? range.snapToLegalValue(
                                              float(std::clamp(*stored.value, double(range.start), double(range.end))))
                                        : parameter->convertFrom0to1(parameter->getValue()));
        restored.insert(id);
    }
    for (juce::AudioProcessorParameter* base : state.processor.getParameters())
        if (const auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(base);
            parameter != nullptr && state.getParameter(parameter->paramID) == parameter &&
            restored.count(parameter->paramID) == 0)
            append(*parameter, parameter->convertFrom0to1(parameter->getDefaultValue()));

    return tree;
}

} // namespace Vantor
