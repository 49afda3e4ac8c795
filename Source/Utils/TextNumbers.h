#pragma once

// Number parsing for stored documents. Independent of the process locale: a
// host running under a comma-decimal locale must read "427.47" as 427.47.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tessera::utils
{

// Leading white space, optional sign, digits with optional fraction and exponent;
// the rest is ignored; 0 when no number starts the text.
float parseFloat(const char* text);
double parseDouble(const char* text);

// The whole text as one finite number ("67", "-0.5", "1e-3"; white space around
// it allowed); empty for anything else, "nan", "inf" and values beyond double
// range among them.
std::optional<double> parseFiniteNumber(std::string_view text);

// Decimal, or hexadecimal after "0x"/"0X"; stops at the first other character; 0 when no digits.
int parseInteger(const char* text);

// An unsigned hexadecimal number of at most 32 bits ("FF842121", optional "0x").
// False when the text does not start with one.
bool parseHexColour(const char* text, uint32_t& colour);

} // namespace tessera::utils
