/*
 * Maps an Amount percentage to a position 0…1, and a position to a value between two ends, with
 * the curve chosen by flag bits: logarithmic first, then squared, cubed, fourth power, else
 * linear.
 */
#include "PlaybackEngine/DspProcessors/AmountCurve.h"

#include "CoreUtils/Utils/MathEx.h"

#include <algorithm>
#include <cmath>

namespace tessera::dspprocessors
{

float amountToFraction(float amountPercent)
{
    const float x = amountPercent * 0.01f;
    // NaN fails every comparison, so it is caught before clamping: 150 % gives 1.5, clamped to 1,
    // and NaN gives 0.
    if (std::isnan(x))
        return 0.0f;
    return std::max(std::min(x, 1.0f), 0.0f);
}

float amountCurveValue(float value0, float value1, float x, int flags)
{
    if ((flags & flagLogarithmic) != 0)
        return MathEx::mapLog(x, value0, value1);

    // Powers in double so that small ranges keep their precision.
    const double xd = x;
    const auto power = [&](double p) { return float((double(value1) - double(value0)) * p + double(value0)); };
    if ((flags & flagSquared) != 0)
        return power(xd * xd);
    if ((flags & flagCubed) != 0)
        return power(xd * xd * xd);
    if ((flags & flagFourthPower) != 0)
        return power(xd * xd * xd * xd);

    return (value1 - value0) * x + value0;
}

} // namespace tessera::dspprocessors
