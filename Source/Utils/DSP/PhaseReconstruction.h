#pragma once

// Synthesis phases of one phase-vocoder frame, rebuilt in order of decreasing
// magnitude.
//
// Each bin of the new frame takes its phase either along time (its own previous
// synthesis phase advanced by the hop, plus the scaled deviation of its
// analysis phase) or along frequency (from an already placed neighbour, plus the
// scaled analysis phase step between the two). A max-priority queue over the
// bins of the previous frame (sorted once) and of the current frame (the bins
// placed so far, ranked once) decides which comes first: a bin is reached from a
// stronger neighbour along frequency unless its own previous-frame entry is
// stronger than every placed bin that could reach it. Weak bins (at most the
// tolerance times the larger of the two frames' maxima) and the lowest bins go
// along time at once.
//
// Magnitudes for the ordering are quantised to 16 bits relative to that
// maximum; entries of the previous frame with equal quantised magnitude keep
// their bin order. Channel 0 decides the order; other channels replay it on
// their own phases.
//
// Audio thread only: prepare allocates, nothing else does.

#include "Utils/DSP/PhaseHeap.h"
#include "Utils/DSP/RankedBinQueue.h"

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
    // hops. Pass recordForReplay when other channels follow.
    void process(const float* magnitude, const float* phase, const float* lastPhase, float* synthesisPhase, int hopA,
                 int hopS, bool recordForReplay);

    // The same decisions for another channel's phases.
    void replay(const float* phase, const float* lastPhase, float* synthesisPhase) const;

    int getNumBins() const noexcept { return numBins; }
    float getLastMaxMagnitude() const noexcept { return lastMaxMagnitude; }

  private:
    float timeIntegrated(int k, const float* phase, const float* lastPhase, const float* synthesisPhase) const noexcept;
    float frequencyStep(int k, const float* phase) const noexcept; // from bin k to bin k + 1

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
    std::vector<float> currentMagnitude;             // -1 marks an assigned bin
    std::vector<uint32_t> previousBins, sortScratch; // strong entries of the previous frame, sorted
    std::vector<uint32_t> candidates;                // this frame's pending bins, before ranking
    RankedBinQueue placed; // placed bins that can still reach a pending one, when many are pending
    PhaseHeap heap;        // the same, when few are

    // Replay record: weak bins by flag, frequency steps in order (bin | direction).
    std::vector<uint8_t> alongTime;
    std::vector<uint32_t> frequencyOrder;
    int numFrequencySteps = 0;
};

} // namespace tessera::audio
