/*
 * Parses numbers from stored text without depending on the process locale. The float and double
 * readers go through strtod_l with a C locale created once. The finite-number reader uses
 * std::from_chars, which takes no locale. The integer reader scans its digits itself, and the
 * colour reader uses strtoull in base 16.
 */
#include "Utils/TextNumbers.h"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace tessera::utils
{

namespace
{
locale_t cLocale()
{
    // Created on first use and kept for the life of the process; the C locale fixes '.' as the
    // decimal point.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return locale;
}

const char* skipSpace(const char* text)
{
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}
} // namespace

double parseDouble(const char* text)
{
    if (text == nullptr)
        return 0.0;
    return strtod_l(text, nullptr, cLocale());
}

float parseFloat(const char* text)
{
    return static_cast<float>(parseDouble(text));
}

std::optional<double> parseFiniteNumber(std::string_view text)
{
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    // from_chars takes no '+'; a writer may have put one.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-')
        text.remove_prefix(1);

    double value = 0.0;
    const char* end = text.data() + text.size();
    // The check stop != end rejects trailing text such as "1.5x". Empty text fails with an error
    // status, and out-of-range values fail with result_out_of_range. "inf" and "nan" parse but are
    // then rejected by isfinite.
    const auto [stop, status] = std::from_chars(text.data(), end, value);
    if (status != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

int parseInteger(const char* text)
{
    if (text == nullptr)
        return 0;
    const char* p = skipSpace(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';

    int base = 10;
    // The third-character test makes "0x" with no hex digit after it read as a decimal 0 that
    // stops at the x.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2])))
    {
        base = 16;
        p += 2;
    }

    long long value = 0;
    for (;; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            break;
        // Growth stops once value passes INT_MAX + 1. This keeps the long long far from overflow
        // and still lets the negated INT_MAX + 1 reach INT_MIN exactly; longer inputs clamp below.
        if (value <= (long long)INT_MAX + 1)
            value = value * base + digit;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool parseHexColour(const char* text, uint32_t& colour)
{
    if (text == nullptr)
        return false;
    const char* p = skipSpace(text);
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p)))
        return false;

    // errno is cleared first so that ERANGE can only come from this strtoull. The value test then
    // rejects anything beyond 32 bits, characters after the digits are ignored, and on false
    // colour is left unchanged.
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(p, &end, 16);
    if (errno == ERANGE || value > 0xFFFFFFFFull)
        return false;
    colour = static_cast<uint32_t>(value);
    return true;
}

} // namespace tessera::utils
