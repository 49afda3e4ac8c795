#pragma once

// The magnitude-ordered phase reconstruction as a plain merge of the previous
// frame's sorted entries with a 4-ary heap of the current frame's placed bins,
// kept as the model that faster ways of deciding must match bit for bit (same
// decisions, same arithmetic, same float results). Strong entries are sorted
// by their whole key (magnitude, then bin), the order the heap compares in.

#include "Utils/DSP/PhaseHeap.h"

#include <cstdint>
#include <vector>

namespace tessera::audio::model
{

class HeapPhaseReconstruction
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
    std::vector<float> currentMagnitude; // -1 marks an assigned bin
    std::vector<uint32_t> previousBins;  // strong entries of the previous frame, sorted
    PhaseHeap heap;

    // Replay record: weak bins by flag, frequency steps in order (bin | direction).
    std::vector<uint8_t> alongTime;
    std::vector<uint32_t> frequencyOrder;
    int numFrequencySteps = 0;
};

} // namespace tessera::audio::model
