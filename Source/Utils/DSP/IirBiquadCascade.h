#pragma once

// A series of biquad sections sharing one interpolation length.
//
// The target list _cf holds one coefficient set per stage; the sections in
// `processors` are created lazily to match it on the next push. Capacity for
// 4 stages is reserved at construction (allocateForNumStages reserves more),
// so pushes from the audio thread only rewrite existing sections.

#include "Utils/DSP/IirBiquadFilter.h"

#include <vector>

namespace tessera::audio::IirBiquadFilter
{

template <typename coeffT> class BiquadCascade
{
  public:
    static constexpr int defaultReservedStages = 4;

    BiquadCascade();
    // Copies keep at least the source's reserved capacity, so a copied cascade
    // stays allocation-free on the audio thread.
    BiquadCascade(const BiquadCascade& other);
    BiquadCascade& operator=(const BiquadCascade& other);
    BiquadCascade(BiquadCascade&&) noexcept = default;
    BiquadCascade& operator=(BiquadCascade&&) noexcept = default;

    // Reserves room for n stages; never shrinks and never creates stages.
    void allocateForNumStages(int n);

    // Replaces the target list and pushes it to the sections (which ramp towards it).
    void setTargetCoefficients(const std::vector<Coeffs<coeffT>>& coeffs);

    // Brings the sections in line with _cf: resize, give them the interpolation
    // length, retarget each one (unchanged stages keep running undisturbed).
    void _pushTargetCoeffsToProcessors();

    // Running ramps keep their pace; the new length applies to the next retarget.
    void setInterpolationLength(int n);

    void reset();

    // All stages in order, in place.
    void process(float** data, int numChannels, int numSamples);

    // The first stage reads in and writes out, the others run in place on out.
    // With no stages nothing is written.
    void process(const float** in, float** out, int numChannels, int numSamples);

    int getNumStages() const { return static_cast<int>(processors.size()); }

    int32_t interpolationLength = DF1Processor<coeffT>::defaultInterpolationLength;
    std::vector<Coeffs<coeffT>> _cf;
    std::vector<DF1Processor<coeffT>> processors;
};

extern template class BiquadCascade<float>;
extern template class BiquadCascade<double>;

} // namespace tessera::audio::IirBiquadFilter
