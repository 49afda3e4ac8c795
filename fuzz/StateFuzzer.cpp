// The plug-ins' saved-state reader on arbitrary blocks. The first byte picks
// how the rest is used: as a whole block, or as the text of a block with a
// right header and NUL, so that mutations of the XML get past the length check.

#include "common/StateBlock.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
std::vector<uint8_t> wrapped(const uint8_t* text, size_t size)
{
    std::vector<uint8_t> block = {
        'V', 'C', '2', '!', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16), uint8_t(size >> 24)};
    block.insert(block.end(), text, text + size);
    block.push_back(0);
    return block;
}

void check(const std::optional<Vantor::StateDocument>& state, const char* plugin)
{
    if (!state)
        return;
    bool named = false;
    for (const auto& [name, value] : state->rootAttributes)
    {
        if (!Vantor::isValidUtf8(name) || !Vantor::isValidUtf8(value))
            __builtin_trap();
        named = named || (name == "Plugin" && value == plugin);
    }
    if (!named)
        __builtin_trap();
    for (const Vantor::StateDocument::Parameter& parameter : state->parameters)
        if (!Vantor::isValidUtf8(parameter.id) || (parameter.value && !std::isfinite(*parameter.value)))
            __builtin_trap();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> block;
    if (data[0] & 1)
        block = wrapped(data + 1, size - 1);
    else
        block.assign(data + 1, data + size);

    for (const char* plugin : {"Tunalo", "Sibilo"})
        check(Vantor::readStateBlock(block.data(), block.size(), "Vantor", plugin), plugin);
    return 0;
}
