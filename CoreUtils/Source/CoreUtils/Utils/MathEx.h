#pragma once

#include "CoreUtils/Utils/Assert.h"

#include <cmath>

namespace tessera::MathEx
{

// Geometric interpolation: x = 0 gives value0, x = 1 gives value1, positions in
// between are spaced by equal ratios. Both ends must be positive.
template <typename T> T mapLog(T x, T value0, T value1)
{
    TESSERA_ASSERT(value0 > T(0) && value1 > T(0));
    return value0 * std::pow(value1 / value0, x);
}

} // namespace tessera::MathEx
