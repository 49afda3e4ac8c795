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

// The functions below do the leading multiple of eight bins of their range
// and return the first bin they left (begin where the eight-lane forms are
// missing), so that the caller's four-bin form takes over from there.

// Bins [begin, end) whose source is `way` or `alsoWay` take their phase along
// time: synthesisPhase + omega * (k * hopS mod N) + rho * wrapPhase(phase -
// (lastPhase + omega * (k * hopA mod N))).
struct AlongTimeFrame
{
    const float* phase;
    const float* lastPhase;
    float* synthesisPhase;
    const uint8_t* source;
    float omega, rho;
    int hopA, hopS, fftSize;
};
int integrateAlongTime(const AlongTimeFrame& frame, int begin, int end, uint8_t way, uint8_t alsoWay) noexcept;

// For bins k of [begin, end - 1): the step s = rho * wrapPhase(phase[k + 1] -
// phase[k]) gives downSteps[k] = s and downSources[k] = k + 1 where source[k]
// is fromAbove (else +0 and k), and upSteps[k + 1] = -s and upSources[k + 1] =
// k where source[k + 1] is fromBelow (else +0 and k + 1).
struct ChainSteps
{
    float *upSteps, *downSteps;
    int32_t *upSources, *downSources;
};
int prepareChains(const uint8_t* source, const float* phase, float rho, uint8_t fromBelow, uint8_t fromAbove,
                  const ChainSteps& out, int begin, int end) noexcept;

} // namespace tessera::audio::phasewide
