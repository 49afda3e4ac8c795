#pragma once

// The "Amount" macro's mapping of one amount-controlled setting: the processor
// parameter's flag bits choose the curve between the setting's two ends.

namespace Vantor
{

// Amount in percent to the curve position 0…1; values outside 0…100 are clamped.
float amountToFraction(float amountPercent);

// The value at position x (0…1) between value0 (x = 0) and value1 (x = 1).
// Logarithmic parameters move geometrically (both ends must be positive), the
// squared, cubed and fourth-power flags bend the way, anything else is linear.
float amountCurveValue(float value0, float value1, float x, int flags);

} // namespace Vantor
