#include "common/StateBlock.h"

#include "Utils/TextNumbers.h"

#include <pugixml.hpp>

#include <cstdint>
#include <cstring>
#include <set>

namespace Vantor
{

namespace
{
constexpr unsigned char magic[4] = {'V', 'C', '2', '!'};
constexpr size_t headerSize = 8;

// The framework keeps the last of two equal attributes while a check may read
// the first, so a repeated name is damage, not a choice between values.
bool hasRepeatedAttribute(const pugi::xml_node& element)
{
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute())
        for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute())
            if (std::strcmp(a.name(), b.name()) == 0)
                return true;
    return false;
}
} // namespace

bool isValidUtf8(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end)
    {
        const unsigned char c = *p;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        int length;
        uint32_t lowest;
        uint32_t code;
        if ((c & 0xe0) == 0xc0)
            length = 2, lowest = 0x80, code = c & 0x1f;
        else if ((c & 0xf0) == 0xe0)
            length = 3, lowest = 0x800, code = c & 0x0f;
        else if ((c & 0xf8) == 0xf0)
            length = 4, lowest = 0x10000, code = c & 0x07;
        else
            return false;
        if (end - p < length)
            return false;
        for (int i = 1; i < length; ++i)
        {
            if ((p[i] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3f);
        }
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        p += length;
    }
    return true;
}

std::optional<StateDocument> readStateBlock(const void* data, size_t size, std::string_view rootTag,
                                            std::string_view pluginName)
{
    if (data == nullptr || size < headerSize + 1)
        return std::nullopt;
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (std::memcmp(bytes, magic, sizeof(magic)) != 0)
        return std::nullopt;

    const uint32_t length =
        uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24;
    // The text and its NUL must lie inside the block; a length beyond it means
    // the block was cut short or the field is damaged.
    if (length == 0 || size_t(length) > size - headerSize - 1 || bytes[headerSize + length] != 0)
        return std::nullopt;

    const std::string_view text(reinterpret_cast<const char*>(bytes + headerSize), length);
    if (text.find('\0') != std::string_view::npos || !isValidUtf8(text))
        return std::nullopt;

    pugi::xml_document document;
    if (!document.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8))
        return std::nullopt;

    pugi::xml_node root;
    for (pugi::xml_node child = document.first_child(); child; child = child.next_sibling())
    {
        if (child.type() != pugi::node_element)
            continue;
        if (root)
            return std::nullopt;
        root = child;
    }
    if (!root || rootTag != root.name() || hasRepeatedAttribute(root) || pluginName != root.attribute("Plugin").value())
        return std::nullopt;

    // Character references can spell what the checked text could not, such as
    // an unpaired surrogate: text handed on must be clean UTF-8 as well.
    const auto clean = [](const char* text) { return isValidUtf8(text); };

    StateDocument state;
    for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute())
    {
        if (!clean(a.name()) || !clean(a.value()))
            return std::nullopt;
        state.rootAttributes.emplace_back(a.name(), a.value());
    }

    std::set<std::string_view> ids;
    for (pugi::xml_node param = root.child("PARAM"); param; param = param.next_sibling("PARAM"))
    {
        const pugi::xml_attribute id = param.attribute("id");
        const pugi::xml_attribute value = param.attribute("value");
        if (!id || !value || hasRepeatedAttribute(param) || !clean(id.value()) || !ids.insert(id.value()).second)
            return std::nullopt;
        state.parameters.push_back({id.value(), tessera::utils::parseFiniteNumber(value.value())});
    }
    return state;
}

} // namespace Vantor
