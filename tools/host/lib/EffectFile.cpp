/*
 * Checks a user's MixerEffect XML against the processor registry before the library's own parser
 * sees it. loadEffectFile tests that the file exists, parses it with pugixml, requires the root
 * element with "Name" and "Id" and at least one Processor. It then hands each Processor element to
 * checkProcessor in document order and stops at the first message. checkProcessor learns types and
 * parameter names by creating and deleting instances. Only when all checks pass does
 * EffectInfo::FromXml build the result; messages name just the file, not its directory.
 */
#include "EffectFile.h"

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/AsciiCase.h"

#include <pugixml.hpp>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <vector>

namespace Vantor::Host
{

namespace
{
using namespace tessera::dspprocessors;

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// {"a", "b"} gives "a, b"; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// In registry order; used only to list the choices in an error message.
std::vector<std::string> registeredTypeNames()
{
    std::vector<std::string> names;
    for (const ProcessorTypeEntry& entry : processorTypes())
        names.emplace_back(entry.name);
    return names;
}

// A temporary instance answers for its type's parameters and is deleted afterwards; an unknown
// type yields an empty list.
std::vector<ParameterInfo> parametersOf(const char* typeName)
{
    std::vector<ParameterInfo> infos;
    ProcessorHandle handle = createProcessor(typeName);
    if (ProcessorBase* processor = handle != nullptr ? processorFromHandle(handle) : nullptr)
    {
        for (int i = 0; i < processor->getNumParameters(); ++i)
        {
            ParameterInfo info{};
            processor->getParameterInfo(i, &info);
            infos.push_back(info);
        }
    }
    deleteProcessor(handle);
    return infos;
}

// A whole, finite decimal number, blanks around it allowed.
bool isNumber(std::string text)
{
    // from_chars accepts neither leading blanks nor a leading "+", so both are removed by hand
    // first. " +2.5 " passes as "2.5", while "2.5x" fails because parsing stops before the end.
    // "-3" passes, and "inf" parses but is refused as not finite. A blank or bare "+" text is
    // refused before parsing.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.back()))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && blank(text[start]))
        ++start;
    if (start < text.size() && text[start] == '+')
        ++start;
    if (start == text.size())
        return false;
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data() + start, end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

// One number, or two separated by one "|".
bool isValueOrRange(const std::string& text)
{
    // "1|2" is checked as two halves. "1|2|3" is refused by the second search, and "|2" fails
    // because its left half is empty.
    const size_t bar = text.find('|');
    if (bar == std::string::npos)
        return isNumber(text);
    if (text.find('|', bar + 1) != std::string::npos)
        return false;
    return isNumber(text.substr(0, bar)) && isNumber(text.substr(bar + 1));
}

// Returns an empty string when the element is acceptable, otherwise one message; position counts
// from 1 for the reader.
std::string checkProcessor(const pugi::xml_node& processorNode, int position, const std::string& where)
{
    const pugi::xml_attribute nameAttribute = processorNode.attribute("Name");
    if (!nameAttribute)
        return where + ": <Processor> number " + std::to_string(position) + " has no \"Name\"";
    const std::string typeName = nameAttribute.value();

    // Creating an instance is the registry lookup; a null handle means the type is not registered.
    ProcessorHandle handle = createProcessor(typeName.c_str());
    if (handle == nullptr)
        return where + ": unknown processor " + quoted(typeName) + "; known types: " + joined(registeredTypeNames());
    deleteProcessor(handle);

    const std::vector<ParameterInfo> infos = parametersOf(typeName.c_str());
    std::vector<std::string> names;
    for (const ParameterInfo& info : infos)
        names.emplace_back(info.name);

    for (const pugi::xml_node& param : processorNode.children("Param"))
    {
        const pugi::xml_attribute paramName = param.attribute("Name");
        const pugi::xml_attribute paramValue = param.attribute("Value");
        if (!paramName || !paramValue)
            return where + ": a <Param> of " + quoted(typeName) + " lacks \"Name\" or \"Value\"";
        const std::string name = paramName.value();
        const std::string value = paramValue.value();

        // An exact spelling wins over a caseless one. When several names match ignoring case, the
        // last one in parameter order is kept for the hint.
        const std::string lower = tessera::utils::asciiLower(name);
        const std::string* exact = nullptr;
        const std::string* caseless = nullptr;
        for (const std::string& candidate : names)
        {
            if (candidate == name)
                exact = &candidate;
            else if (tessera::utils::asciiLower(candidate) == lower)
                caseless = &candidate;
        }
        // A name matching nothing, even ignoring case, is refused with the full list of the type's
        // parameter names.
        if (exact == nullptr && caseless == nullptr)
            return where + ": " + quoted(typeName) + " has no parameter " + quoted(name) +
                   "; its parameters: " + joined(names);
        // The value is checked only after the name, so a misspelt parameter is reported first.
        if (!isValueOrRange(value))
            return where + ": " + quoted(typeName) + " parameter " + quoted(name) + " has the value " + quoted(value) +
                   "; expected a number, or two numbers separated by \"|\"";
        // The chain finds fixed settings ignoring case, but the amount macro
        // looks ranges up by their exact name: a range under another spelling
        // would silently never move.
        if (exact == nullptr && value.find('|') != std::string::npos)
            return where + ": " + quoted(typeName) + " parameter " + quoted(name) + " has a range; write it as " +
                   quoted(*caseless);
    }
    // loadEffectFile treats the empty string as success.
    return {};
}
} // namespace

std::unique_ptr<tessera::playback_view_model::EffectInfo> loadEffectFile(const std::string& path, std::string& error)
{
    // Only the file name goes into messages, keeping them short.
    const std::string where = std::filesystem::path(path).filename().string();
    std::error_code ec;
    // The error_code overload makes a missing or unreachable path give false instead of throwing.
    if (!std::filesystem::is_regular_file(path, ec))
    {
        error = "Effect description not found: " + path;
        return nullptr;
    }

    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_file(path.c_str());
    if (!parsed)
    {
        // pugixml reports the offset in bytes from the start of the file.
        error = "Cannot parse " + where + ": " + parsed.description() + " at byte " + std::to_string(parsed.offset);
        return nullptr;
    }

    const pugi::xml_node effect = document.child("MixerEffect");
    if (!effect || !effect.attribute("Name") || !effect.attribute("Id"))
    {
        error = where + ": no <MixerEffect> element with \"Name\" and \"Id\"";
        return nullptr;
    }
    if (!effect.child("Processor"))
    {
        error = where + ": the effect names no <Processor>";
        return nullptr;
    }

    int position = 0;
    for (const pugi::xml_node& processorNode : effect.children("Processor"))
    {
        // error is overwritten by each check, so it is still empty once every processor has
        // passed.
        error = checkProcessor(processorNode, ++position, where);
        if (!error.empty())
            return nullptr;
    }

    // The parser can refuse a document that passed every check above; the message then says no
    // more than that.
    std::unique_ptr<tessera::playback_view_model::EffectInfo> info =
        tessera::playback_view_model::EffectInfo::FromXml(document);
    if (info == nullptr)
        error = where + ": not a usable effect description";
    return info;
}

} // namespace Vantor::Host
