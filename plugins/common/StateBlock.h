#pragma once

// Reading the saved-state block a host hands back, without JUCE: the block
// comes from a project file and may be truncated, corrupted or hostile, so it
// is checked byte by byte and parsed with pugixml before anything of it is
// applied.
//
// Block: "VC2!", the text length L (unsigned 32-bit little-endian), L bytes of
// UTF-8 XML text, a NUL. The text holds one root element with attributes and
// `PARAM` children {"id", "value"}.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Vantor
{

struct StateDocument
{
    // The root's attributes in document order ("Plugin", "Version" and any others).
    std::vector<std::pair<std::string, std::string>> rootAttributes;

    struct Parameter
    {
        std::string id;
        // The stored value when it is a finite number; empty when the text is
        // not one (NaN, infinity, out of double range, not a number at all).
        std::optional<double> value;
    };
    // One entry per `PARAM` child, in document order; other children are dropped.
    std::vector<Parameter> parameters;
};

// The document of a block written for pluginName under a root named rootTag.
// Empty when the block is not such a state: shorter than its declared length,
// wrong magic number, length 0, text that is not valid UTF-8 or holds a NUL,
// no NUL where the text ends, XML that does not parse, more than one root,
// another root tag or plug-in name, an element with a repeated attribute, a
// `PARAM` without an id or value, or two `PARAM`s with the same id.
std::optional<StateDocument> readStateBlock(const void* data, size_t size, std::string_view rootTag,
                                            std::string_view pluginName);

// True when text is well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(std::string_view text);

} // namespace Vantor
