#pragma once

// Eight-lane forms of steps of the phase reconstruction for processors with
// AVX2, chosen at run time (when fastpolar::wide::available()). Each gives
// the very values of the scalar form.

#include <cstdint>

namespace tessera::audio::phasewide
{

// The widths of the widest paths into the bins [begin, end) of one run of
// pending bins, from below and from above:
//   below[begin] = none, below[k + 1] = min(current[k], max(previous[k], below[k])),
//   above[end - 1] = none, above[j - 1] = min(current[j], max(previous[j], above[j])),
// where none is the smallest int32_t. Returns false (and does nothing) when
// the library was built without the eight-lane forms.
bool sweepWidestPaths(const int32_t* current, const int32_t* previous, int32_t* below, int32_t* above, int begin,
                      int end) noexcept;

} // namespace tessera::audio::phasewide
