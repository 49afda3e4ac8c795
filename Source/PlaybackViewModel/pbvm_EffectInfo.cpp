/*
 * Builds an EffectInfo from the first MixerEffect child of a node, which needs both "Id" and
 * "Name". Each Processor child with a Name becomes one chain entry, even when none of its
 * parameters survive, and each Param with Name and Value becomes a parameter. A value is one
 * number, used for both ends of the range, or two numbers split by a bar. Malformed or non-finite
 * values are reported by assertion and dropped one at a time. The optional attributes overwrite
 * the defaults only when present and readable.
 */
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/TextNumbers.h"

#include <cmath>
#include <vector>

namespace tessera::playback_view_model
{

namespace
{
// Always returns at least one part, so the part count is the bar count plus one: "a|b" gives {"a",
// "b"}, "" gives {""} and "a||b" gives three parts with an empty middle.
std::vector<std::string> splitAtBars(const std::string& text)
{
    std::vector<std::string> parts(1);
    for (char c : text)
    {
        if (c == '|')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}
} // namespace

std::unique_ptr<EffectInfo> EffectInfo::FromXml(pugi::xml_node node)
{
    const pugi::xml_node effect = node.child("MixerEffect");
    if (!effect)
        return nullptr;

    const pugi::xml_attribute idAttribute = effect.attribute("Id");
    const pugi::xml_attribute nameAttribute = effect.attribute("Name");
    if (!idAttribute || !nameAttribute)
        return nullptr;

    auto info = std::make_unique<EffectInfo>();
    info->id = utils::parseInteger(idAttribute.value());
    info->name = nameAttribute.value();

    for (pugi::xml_node processorNode : effect.children("Processor"))
    {
        const pugi::xml_attribute processorName = processorNode.attribute("Name");
        if (!processorName)
            continue;

        dspprocessors::ProcessorChain::ProcessorData processor;
        processor.name = processorName.value();

        for (pugi::xml_node paramNode : processorNode.children("Param"))
        {
            const pugi::xml_attribute paramName = paramNode.attribute("Name");
            const pugi::xml_attribute paramValue = paramNode.attribute("Value");
            if (!paramName || !paramValue)
                continue;

            const std::string valueText = paramValue.value();
            const std::vector<std::string> parts = splitAtBars(valueText);
            dspprocessors::ProcessorChain::ProcessorParameterData parameter;
            parameter.name = paramName.value();
            // No bar, so the whole text sets both ends: "0.5" gives value0 = value1 = 0.5, a fixed
            // value being a range of zero width.
            if (parts.size() == 1)
            {
                parameter.value0 = parameter.value1 = utils::parseFloat(valueText.c_str());
            }
            else if (parts.size() == 2)
            {
                // "-6|0" gives value0 = -6 and value1 = 0, the two ends the amount macro sweeps
                // between.
                parameter.value0 = utils::parseFloat(parts[0].c_str());
                parameter.value1 = utils::parseFloat(parts[1].c_str());
            }
            else
            {
                // Three or more parts, e.g. "1|2|3": only this parameter is skipped, and the rest
                // of the processor still loads.
                TESSERA_ASSERT_MSG(false, "MixerEffect parameter value/range bad format");
                continue;
            }
            // strtod reads "nan" and "inf" as numbers, and a finite double may
            // not fit a float; neither is a setting a processor can take.
            if (!std::isfinite(parameter.value0) || !std::isfinite(parameter.value1))
            {
                TESSERA_ASSERT_MSG(false, "MixerEffect parameter value is not a finite number");
                continue;
            }
            processor.parameters.push_back(std::move(parameter));
        }

        info->processors->push_back(std::move(processor));
    }

    if (const pugi::xml_attribute group = effect.attribute("EffectsGroup"))
        info->effectsGroup = group.value();
    if (const pugi::xml_attribute useAmount = effect.attribute("UseAmount"))
        info->useAmount = useAmount.as_bool();
    if (const pugi::xml_attribute amountDefault = effect.attribute("AmountDefault"))
    {
        // A default that is not a finite number leaves the built-in one.
        if (const float value = utils::parseFloat(amountDefault.value()); std::isfinite(value))
            info->amountDefault = value;
    }
    if (const pugi::xml_attribute colour = effect.attribute("Color"))
    {
        // Text that is not a hexadecimal number leaves the colour at its default.
        uint32_t parsed = 0;
        if (utils::parseHexColour(colour.value(), parsed))
            info->colour = parsed;
    }

    return info;
}

} // namespace tessera::playback_view_model
