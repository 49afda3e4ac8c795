#include "Scales.h"

#include <vector>

namespace Vantor::Tunalo
{

const juce::StringArray scaleNames{"Chr.", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

const juce::StringArray qualityNames{"Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm"};

// Built once at load (after scaleNames, defined above in this file), so that
// a key change on the audio thread builds no strings.
const std::array<std::string, 12> noteSwitchNames = []
{
    std::array<std::string, 12> names;
    for (size_t e = 0; e < names.size(); ++e)
        names[e] = ("Note" + scaleNames[int(e) + 1]).toStdString();
    return names;
}();

namespace
{
// Semitones above the tonic, in qualityNames order.
const std::vector<std::vector<int>> scaleDegrees = {
    {0, 2, 4, 5, 7, 9, 11},    // Maj
    {0, 2, 3, 5, 7, 8, 10},    // Min
    {0, 2, 4, 5, 8, 9, 11},    // Aug
    {0, 2, 3, 5, 6, 8, 9, 11}, // Dim
    {0, 2, 3, 5, 7, 9, 10},    // Dor
    {0, 1, 3, 5, 7, 8, 10},    // Phr
    {0, 2, 4, 6, 7, 9, 11},    // Lyd
    {0, 2, 4, 5, 7, 9, 10},    // Mix
    {0, 1, 3, 5, 6, 8, 10},    // Loc
    {0, 3, 5, 7, 10},          // Pen
    {0, 2, 4, 5, 7, 8, 10},    // Mm
};
} // namespace

std::array<bool, 12> allowedPitchClasses(int scale, int quality)
{
    std::array<bool, 12> allowed{};
    if (scale == 0)
    {
        allowed.fill(true);
        return allowed;
    }
    if (quality < 0 || size_t(quality) >= scaleDegrees.size())
        return allowed;

    const int tonic = scale - 1;
    for (int degree : scaleDegrees[size_t(quality)])
        allowed[size_t(((degree + tonic) % 12 + 12) % 12)] = true;
    return allowed;
}

} // namespace Vantor::Tunalo
