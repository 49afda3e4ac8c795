/*
 * Implements BiquadCascade, a chain of DF1Processor sections fed from the target list _cf.
 * setTargetCoefficients copies a list into _cf and pushes it, resizing the section vector and
 * retargeting each section. Both process overloads run the sections in order on the same buffers.
 * Capacity is reserved up front and carried over by copies, so later pushes of up to that many
 * stages do not allocate.
 */
#include "Utils/DSP/IirBiquadCascade.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>

namespace tessera::audio::IirBiquadFilter
{

template <typename coeffT> BiquadCascade<coeffT>::BiquadCascade()
{
    allocateForNumStages(defaultReservedStages);
}

template <typename coeffT>
BiquadCascade<coeffT>::BiquadCascade(const BiquadCascade& other) : interpolationLength(other.interpolationLength)
{
    // Takes the largest of the two source capacities and 4, e.g. a source reserved for 6 gives 6,
    // so the element copies below fit without reallocating.
    allocateForNumStages(
        static_cast<int>(std::max({other._cf.capacity(), other.processors.capacity(), size_t(defaultReservedStages)})));
    _cf = other._cf;
    processors = other.processors;
}

template <typename coeffT> BiquadCascade<coeffT>& BiquadCascade<coeffT>::operator=(const BiquadCascade& other)
{
    if (this != &other)
    {
        interpolationLength = other.interpolationLength;
        allocateForNumStages(static_cast<int>(std::max(other._cf.capacity(), other.processors.capacity())));
        _cf = other._cf;
        processors = other.processors;
    }
    return *this;
}

template <typename coeffT> void BiquadCascade<coeffT>::allocateForNumStages(int n)
{
    // Without this guard, a negative n cast to size_t would request a huge reservation.
    if (n <= 0)
        return;
    _cf.reserve(static_cast<size_t>(n));
    processors.reserve(static_cast<size_t>(n));
}

template <typename coeffT> void BiquadCascade<coeffT>::setTargetCoefficients(const std::vector<Coeffs<coeffT>>& coeffs)
{
    // A longer list still works (the vectors grow), but growing is not for the audio thread.
    TESSERA_ASSERT(coeffs.size() <= _cf.capacity());
    _cf.assign(coeffs.begin(), coeffs.end());
    _pushTargetCoeffsToProcessors();
}

template <typename coeffT> void BiquadCascade<coeffT>::_pushTargetCoeffsToProcessors()
{
    // New sections start with pass-through coefficients and glide from there to their target.
    processors.resize(_cf.size());
    for (size_t i = 0; i < processors.size(); ++i)
    {
        // The length must be set first because retarget reads it to compute the per-sample
        // increment.
        processors[i].interpolationLength = interpolationLength;
        processors[i].retarget(_cf[i]);
    }
}

template <typename coeffT> void BiquadCascade<coeffT>::setInterpolationLength(int n)
{
    if (n == interpolationLength)
        return;
    interpolationLength = n;
    for (auto& p : processors)
        p.interpolationLength = n;
}

template <typename coeffT> void BiquadCascade<coeffT>::reset()
{
    for (auto& p : processors)
        p.reset();
}

template <typename coeffT> void BiquadCascade<coeffT>::process(float** data, int numChannels, int numSamples)
{
    for (auto& p : processors)
        p.process(data, numChannels, numSamples);
}

template <typename coeffT>
void BiquadCascade<coeffT>::process(const float** in, float** out, int numChannels, int numSamples)
{
    if (processors.empty())
        return;
    processors.front().process(in, out, numChannels, numSamples);
    for (size_t i = 1; i < processors.size(); ++i)
        processors[i].process(out, numChannels, numSamples);
}

// These match the extern template declarations in the header.
template class BiquadCascade<float>;
template class BiquadCascade<double>;

} // namespace tessera::audio::IirBiquadFilter
