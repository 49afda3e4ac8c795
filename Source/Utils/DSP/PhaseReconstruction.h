#pragma once

// Synthesis phases of one phase-vocoder frame, rebuilt in order of decreasing
// magnitude.
//
// Each bin of the new frame takes its phase either along time (its own previous
// synthesis phase advanced by the hop, plus the scaled deviation of its
// analysis phase) or along frequency (from an already placed neighbour, plus the
// scaled analysis phase step between the two). The order is that of a
// max-priority queue over the bins of the previous frame (strong entries by
// descending key, then the weak ones in bin order) and of the current frame
// (the bins placed so far): a bin is reached from a stronger neighbour along
// frequency unless its own previous-frame entry is stronger than every placed
// bin that could reach it. Weak bins (at most the tolerance times the larger of
// the two frames' maxima) and the lowest bins go along time at once.
//
// Keys are the magnitudes quantised to 16 bits relative to that maximum, with
// the bin below them, compared as integers: a total order. In that order the
// queue's decisions follow from two sweeps over the bins: a bin comes from the
// side (or from its own entry) whose path from a previous-frame entry is
// widest, where a path's width is the smallest of the entry's key and the
// current keys of the bins it passes through. Only bins
// whose widest path is narrower than the last strong entry meet the weak
// entries, which come in bin order; those few go through the queue itself.
// Channel 0 decides; other channels replay the decisions on their own phases.
// On processors with AVX2 most steps take eight bins at a time
// (PhaseReconstructionWide.h), with the same results bit for bit.
//
// Audio thread only: prepare allocates, nothing else does.

#include "Utils/DSP/PhaseHeap.h"
#include "Utils/DSP/PhaseReconstructionWide.h"

#include <cstdint>
#include <vector>

namespace tessera::audio
{

class PhaseReconstruction
{
  public:
    // fftSize is a power of two; the frame has fftSize / 2 + 1 bins.
    void prepare(int fftSize);

    // Forgets the previous frame's magnitudes (its maximum is kept, as the
    // reference for the next frame's threshold).
    void reset();

    void setMagnitudeTolerance(float tolerance) noexcept { magnitudeTolerance = tolerance; }
    // Bins below this index always go along time.
    void setNumLowBins(int n) noexcept { numLowBins = n; }

    // One frame of channel 0. magnitude and phase are the analysis of this
    // frame, lastPhase the analysis phase of the previous frame; synthesisPhase
    // holds the previous synthesis phases on entry and this frame's on return
    // (not wrapped). hopA and hopS are the whole-sample analysis and synthesis
    // hops. The decisions are kept for replay().
    void process(const float* magnitude, const float* phase, const float* lastPhase, float* synthesisPhase, int hopA,
                 int hopS);

    // The same decisions for another channel's phases.
    void replay(const float* phase, const float* lastPhase, float* synthesisPhase);

    int getNumBins() const noexcept { return numBins; }
    float getLastMaxMagnitude() const noexcept { return lastMaxMagnitude; }

  private:
    float timeIntegrated(int k, const float* phase, const float* lastPhase, const float* synthesisPhase) const noexcept;
    float frequencyStep(int k, const float* phase) const noexcept; // from bin k to bin k + 1

    // Sets the keys, the runs of pending bins, and the path widths (fromBelow,
    // fromAbove) and way of every bin in a run; returns the number left to the queue.
    int decideByWidestPaths(const float* current, float threshold, float scale) noexcept;
    // Decides the bins of one run of pending bins; returns the number left undecided.
    int decideRun(int begin, int end, int32_t lastStrong) noexcept;
    // The ways of bins [from, to) from the widths of their paths; returns the number left undecided.
    int decideBins(int from, int to, int32_t lastStrong) noexcept;
    // Phases of the decided bins (and of the weak ones, when weakBinsToo).
    void applyDecisions(const float* phase, const float* lastPhase, float* synthesisPhase, bool weakBinsToo) noexcept;
    void integrateAlongTime(int begin, int end, phasewide::Way alsoWay, const float* phase, const float* lastPhase,
                            float* synthesisPhase) const noexcept;
    void applyChains(int begin, int end, const float* phase, float* synthesisPhase) noexcept;
    void mergeTheRest(float* current, const float* phase, const float* lastPhase, float* synthesisPhase,
                      float threshold, float scale, int pending) noexcept;

    int fftSize = 0;
    int numBins = 0;
    float magnitudeTolerance = 1e-4f;
    int numLowBins = 1;
    float lastMaxMagnitude = 0.f;

    // Per-frame constants of process(), kept for replay().
    int hopA = 0, hopS = 0;
    float rho = 1.f;
    float omega = 0.f;

    std::vector<float> lastMagnitude;
    // Bins below this took their phase along time in this frame's first pass,
    // pending or not (none where the pass had no eight-lane form).
    int alongTimeKnownUpTo = 0;
    std::vector<float> currentMagnitude; // -1 marks an assigned bin
    // Keys of this frame's pending bins (with none on each side, and up to 64
    // bins past the end for the eight-lane run search) and of the
    // previous frame's strong entries, ordered as signed integers.
    std::vector<int32_t> currentKeys, previousKeys;
    std::vector<int32_t> fromBelow, fromAbove; // widths of the widest paths into each bin from either side
    std::vector<float> frequencySteps;         // scaled analysis phase step from each bin of a run to the next
    // The bins of a run that come from below and from above, in bin order
    // (eight spare entries for the eight-lane lists).
    std::vector<int32_t> upBins, downBins;
    PhaseHeap heap; // placed bins that can still reach a pending one, for the rest

    // How each bin took its phase this frame, and the runs of bins that were
    // pending after the first pass (the replay record).
    std::vector<uint8_t> source;
    std::vector<phasewide::BinRun> runs;
    int numRuns = 0;
};

} // namespace tessera::audio
