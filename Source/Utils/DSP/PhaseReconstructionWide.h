#pragma once

// Eight-lane forms of steps of the phase reconstruction for processors with
// AVX2, chosen at run time (when fastpolar::wide::available()). Each gives
// the very values of the scalar form.

#include <cstdint>

namespace tessera::audio::phasewide
{

// How a bin took its phase this frame.
enum Way : uint8_t
{
    kWeak,      // along time in the first pass (weak or lowest bin)
    kAlongTime, // along time when its previous-frame entry came up
    kFromBelow, // from bin k - 1
    kFromAbove, // from bin k + 1
    kUndecided, // left to the queue
};

// Keys of a frame's bins for the widest-path sweeps: for each bin k, the
// packed entry of phase_heap_entry::pack(k, magnitude * scale) plus one, with
// the sign bit flipped, or none (the smallest int32_t) where the bin has no
// key: a current magnitude below 0 (assigned), a last magnitude not above the
// threshold (weak). lastStrong is lowered to the smallest strong key.
struct KeyFrame
{
    const float* current;
    const float* last;
    float threshold, scale;
    int32_t* currentKeys;
    int32_t* previousKeys;
};

// A stretch [begin, end) of bins.
struct BinRun
{
    int begin = 0, end = 0;
};

// The widths of the widest paths into the bins [begin, end) of one run of
// pending bins, from below and from above:
//   below[begin] = none, below[k + 1] = min(current[k], max(previous[k], below[k])),
//   above[end - 1] = none, above[j - 1] = min(current[j], max(previous[j], above[j])),
// where none is the smallest int32_t. On the way it decides bins [decidedFrom,
// end - 1) as the four-lane form does, into source, and adds the number left
// undecided to rest (decidedFrom stays end where it decides none). Returns
// false (and does nothing) when the library was built without the eight-lane
// forms.
struct RunDecisions
{
    uint8_t* source;
    int32_t lastStrong;
    int decidedFrom, rest;
};
bool sweepWidestPaths(const int32_t* current, const int32_t* previous, int32_t* below, int32_t* above, int begin,
                      int end, RunDecisions& decisions) noexcept;

// Unless said otherwise, the functions below do the leading multiple of eight
// bins of their range and return the first bin they left (begin where the
// eight-lane forms are missing), so that the caller's four-bin form takes over
// from there.

int computeKeys(const KeyFrame& frame, int numBins, int32_t& lastStrong) noexcept;

// The maximal runs of bins [0, numBins) whose key is not none, in order, into
// runs; returns their number, or -1 (having done nothing) where the eight-lane
// forms are missing. keys must be readable, and none, from numBins up to
// numBins + 63.
int findRuns(const int32_t* keys, int numBins, BinRun* runs) noexcept;

// Bins [begin, end) whose source is kAlongTime or alsoWay take their phase along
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
int integrateAlongTime(const AlongTimeFrame& frame, int begin, int end, Way alsoWay) noexcept;

// The first pass: bins whose magnitude is not above the threshold, and those
// below numLowBins, read -1 in current; the others copy their magnitude there
// and count as pending. Every bin takes its phase along time: the pending
// ones keep it where they are decided to go along time.
struct WeakBinsFrame
{
    AlongTimeFrame frame; // source unused
    const float* magnitude;
    float* current;
    float threshold;
    int numLowBins;
};
int integrateWeakBins(const WeakBinsFrame& frame, int numBins, int& pending) noexcept;

// For bins k of [begin, end - 1): steps[k] = rho * wrapPhase(phase[k + 1] -
// phase[k]); k is appended to downBins where source[k] is kFromAbove, k + 1
// to upBins where source[k + 1] is kFromBelow (each list has eight entries to
// spare past its end).
struct ChainBins
{
    float* steps;
    int32_t *upBins, *downBins;
    int numUp, numDown;
};
int prepareChains(const uint8_t* source, const float* phase, float rho, ChainBins& chains, int begin, int end) noexcept;

} // namespace tessera::audio::phasewide
