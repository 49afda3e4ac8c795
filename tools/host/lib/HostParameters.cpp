/*
 * Reads and sets hosted plug-in parameters by the name and text a user sees. Choice labels come
 * first from a process-wide map filled by rememberChoiceLabels, guarded by one mutex. Without an
 * entry there, choiceTexts falls back to the parameter's own texts at each step. currentText and
 * normalisedValueFor both go through choiceTexts, so a label and its index map the same way in
 * both directions. For continuous parameters the range is read from the texts the plug-in shows at
 * 0 and 1. The plug-in's own text conversion is preferred when its result reads back as the value
 * asked for.
 */
#include "HostParameters.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <string>

namespace Vantor::Host
{

namespace
{
// Discrete parameters with more steps than this are treated as numbers.
constexpr int maxChoices = 256;

// Guards the map for rememberChoiceLabels and for lookups, which may run on different threads.
std::mutex choiceLabelsLock;
std::map<juce::String, juce::StringArray>& rememberedChoiceLabels()
{
    static std::map<juce::String, juce::StringArray> labels;
    return labels;
}

// JUCE's LV2 host names a parameter "des:" followed by its URI.
juce::StringArray rememberedLabelsFor(const juce::AudioProcessorParameter& parameter)
{
    // Only hosted parameters carry an ID to look up; any other parameter gets no remembered
    // labels.
    const auto* hosted = dynamic_cast<const juce::HostedAudioProcessorParameter*>(&parameter);
    if (hosted == nullptr)
        return {};
    const juce::String id = hosted->getParameterID();
    const std::lock_guard<std::mutex> lock(choiceLabelsLock);
    const auto& labels = rememberedChoiceLabels();
    auto found = labels.find(id);
    // The full ID is tried first, then the part after "des:"; "des:urn:p" is looked up as "urn:p".
    if (found == labels.end())
        found = labels.find(id.fromFirstOccurrenceOf("des:", false, false));
    return found != labels.end() ? found->second : juce::StringArray();
}

// "67 %" reads as 67: a continuous parameter may show a unit after its number.
juce::String withoutUnit(const juce::String& text)
{
    // Only a trailing "%" is removed, so "67 %" becomes "67", while "67 dB" stays and fails to
    // parse.
    return text.trim().trimCharactersAtEnd("%").trim();
}

std::optional<int> parseIndex(const juce::String& text)
{
    const juce::String trimmed = text.trim();
    // Digits only, so "-1", "1.0" and "+2" are not taken as indices.
    if (trimmed.isEmpty() || !trimmed.containsOnly("0123456789"))
        return std::nullopt;
    return trimmed.getIntValue();
}

std::optional<double> parseNumber(const juce::String& text)
{
    const juce::String trimmed = text.trim();
    // The character filter refuses words such as "inf" or "nan" and comma decimals before
    // from_chars runs. A leading "+" is dropped because from_chars does not accept it.
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-0123456789.eE"))
        return std::nullopt;
    // Independent of the locale: "12.5" reads the same under a comma-decimal one.
    const std::string s = trimmed.trimCharactersAtStart("+").toStdString();
    double value = 0.0;
    const auto [end, status] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (status != std::errc() || end != s.data() + s.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}
} // namespace

juce::AudioProcessorParameter* findParameter(juce::AudioProcessor& processor, const juce::String& name)
{
    // The first parameter with exactly this name wins, with names as getName returns them at up to
    // 1024 characters.
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
        if (parameter->getName(1024) == name)
            return parameter;
    return nullptr;
}

juce::StringArray parameterNames(juce::AudioProcessor& processor)
{
    juce::StringArray names;
    for (juce::AudioProcessorParameter* parameter : processor.getParameters())
        names.add(parameter->getName(1024));
    return names;
}

void rememberChoiceLabels(const std::map<juce::String, juce::StringArray>& labelsByParameterUri)
{
    const std::lock_guard<std::mutex> lock(choiceLabelsLock);
    for (const auto& [uri, labels] : labelsByParameterUri)
        rememberedChoiceLabels()[uri] = labels;
}

juce::StringArray choiceTexts(const juce::AudioProcessorParameter& parameter)
{
    // Remembered labels take precedence over the plug-in's own step texts.
    if (juce::StringArray remembered = rememberedLabelsFor(parameter); !remembered.isEmpty())
        return remembered;

    const int numSteps = parameter.getNumSteps();
    // Only 2 to 256 steps make a choice. With 3 steps the texts are taken at 0, 0.5 and 1.
    if (!parameter.isDiscrete() || numSteps < 2 || numSteps > maxChoices)
        return {};

    juce::StringArray texts;
    for (int i = 0; i < numSteps; ++i)
        texts.add(parameter.getText(float(i) / float(numSteps - 1), 1024));
    return texts;
}

juce::String currentText(const juce::AudioProcessorParameter& parameter)
{
    const juce::StringArray choices = choiceTexts(parameter);
    if (choices.isEmpty())
        return parameter.getCurrentValueAsText();
    // With 3 choices a value of 0.6 gives round(1.2) = 1, the second label; the clamp keeps values
    // beyond 0 to 1 on the first or last label.
    const int index =
        juce::jlimit(0, choices.size() - 1, juce::roundToInt(parameter.getValue() * float(choices.size() - 1)));
    return choices[index];
}

std::optional<float> normalisedValueFor(const juce::AudioProcessorParameter& parameter, const juce::String& text,
                                        juce::String& error)
{
    const juce::String name = parameter.getName(1024);
    const juce::StringArray choices = choiceTexts(parameter);
    if (!choices.isEmpty())
    {
        // Labels are compared ignoring case first, so a label that is itself a number matches as a
        // label before it can be read as an index.
        int index = choices.indexOf(text, true);
        if (index < 0)
            if (const auto parsed = parseIndex(text); parsed && *parsed < choices.size())
                index = *parsed;
        if (index < 0)
        {
            error = "Invalid value \"" + text + "\" for \"" + name +
                    "\"; valid values: " + choices.joinIntoString(", ") + " (or their index 0-" +
                    juce::String(choices.size() - 1) + ")";
            return std::nullopt;
        }
        // Index 2 of 3 choices gives 1.0, index 1 gives 0.5.
        return float(index) / float(choices.size() - 1);
    }

    // A continuous parameter: its ends as the plug-in shows them give the range.
    const auto low = parseNumber(withoutUnit(parameter.getText(0.0f, 1024)));
    const auto high = parseNumber(withoutUnit(parameter.getText(1.0f, 1024)));
    const auto value = parseNumber(withoutUnit(text));
    const juce::String range =
        low && high ? juce::String(*low) + " to " + juce::String(*high) : juce::String("0 to 1 (normalised)");
    if (!value)
    {
        error = "Invalid value \"" + text + "\" for \"" + name + "\"; expected a number from " + range;
        return std::nullopt;
    }
    if (!low || !high || *high == *low)
    {
        if (*value < 0.0 || *value > 1.0)
        {
            error = "Value " + text + " for \"" + name + "\" is out of range; expected " + range;
            return std::nullopt;
        }
        return float(*value);
    }
    // Ordering the ends also admits parameters whose shown number falls as the normalised value
    // rises.
    const double lo = std::min(*low, *high), hi = std::max(*low, *high);
    if (*value < lo || *value > hi)
    {
        error = "Value " + text + " for \"" + name + "\" is out of range; expected a number from " + range;
        return std::nullopt;
    }
    // The plug-in's own conversion knows its curve; fall back to linear when it
    // does not answer sensibly.
    const float fromPlugin = parameter.getValueForText(text.trim());
    // For a range of 0 to 10, the value 2.5 gives 0.25.
    const float linear = float((*value - *low) / (*high - *low));
    if (std::isfinite(fromPlugin) && fromPlugin >= 0.0f && fromPlugin <= 1.0f)
        if (const auto shown = parseNumber(withoutUnit(parameter.getText(fromPlugin, 1024)));
            shown && std::abs(*shown - *value) <= 1.0e-3 * (hi - lo) + 1.0e-6)
            return fromPlugin;
    return linear;
}

void setNormalised(juce::AudioProcessorParameter& parameter, float normalised)
{
    // The gesture brackets the change so listeners see one complete automation edit.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}

} // namespace Vantor::Host
