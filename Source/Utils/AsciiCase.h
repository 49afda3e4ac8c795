#pragma once

// Letter case folded for ASCII only: type, parameter and preset names are
// ASCII, and the host process's locale must not change how they compare.

#include <string>

namespace tessera::utils
{

constexpr char asciiLower(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

inline std::string asciiLower(std::string text)
{
    for (char& c : text)
        c = asciiLower(c);
    return text;
}

} // namespace tessera::utils
