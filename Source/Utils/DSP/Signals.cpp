/*
 * Implements ComplexSignal32's conversions between complex bins and polar form. getMagnitudeSignal
 * and getPhaseSignal fill caller-owned float signals. fromPolar first resizes this signal to the
 * magnitude signal's dimensions and then writes every bin. Each method asserts matching
 * dimensions, and boundedCount keeps every loop inside the allocated storage even when those
 * checks fail.
 */
#include "Utils/DSP/Signals.h"

namespace tessera::audio
{

namespace
{
// Largest count that both the source values and the destination storage hold,
// so that a call with mismatched signals (reported) never leaves either buffer.
int32_t boundedCount(int32_t wanted, int32_t available)
{
    // For example, wanted 513 with available 512 gives 512, and a negative result becomes 0, so
    // the loops run zero times.
    return std::max(std::min(wanted, available), 0);
}
} // namespace

void ComplexSignal32::getMagnitudeSignal(Signal<float>& magnitudeSignal) const
{
    TESSERA_ASSERT(m_numOfChannels == magnitudeSignal.getNumOfChannels());
    TESSERA_ASSERT(m_numOfDataPoints == magnitudeSignal.getNumOfDataPoints());
    // Without storage there are no bins to read, so the destination keeps its old values.
    if (!data)
        return;

    // The destination is bounded by its allocated capacity rather than its counts. The source
    // needs no such bound, because its counts never exceed its capacity.
    const int32_t numChannels = boundedCount(m_numOfChannels, magnitudeSignal.getNumOfAllocatedChannels());
    const int32_t numPoints = boundedCount(m_numOfDataPoints, magnitudeSignal.getNumOfAllocatedDataPoints());
    for (int32_t c = 0; c < numChannels; ++c)
    {
        const std::complex<float>* bins = data->getChannel(c);
        // getWritePtr makes the destination's storage private before the write, so other signals
        // sharing it keep their values.
        float* magnitude = magnitudeSignal.getWritePtr(c);
        // In double precision the squares neither overflow nor underflow, which
        // is what hypot guarantees, at the cost of a multiply-add per bin.
        for (int32_t k = 0; k < numPoints; ++k)
        {
            const double re = bins[k].real(), im = bins[k].imag();
            // For example, the bin (3, 4) gives 5.
            magnitude[k] = static_cast<float>(std::sqrt(re * re + im * im));
        }
    }
}

void ComplexSignal32::getPhaseSignal(Signal<float>& phaseSignal) const
{
    TESSERA_ASSERT(m_numOfChannels == phaseSignal.getNumOfChannels());
    TESSERA_ASSERT(m_numOfDataPoints == phaseSignal.getNumOfDataPoints());
    if (!data)
        return;

    constexpr float kPi = 3.14159265358979f;
    const int32_t numChannels = boundedCount(m_numOfChannels, phaseSignal.getNumOfAllocatedChannels());
    const int32_t numPoints = boundedCount(m_numOfDataPoints, phaseSignal.getNumOfAllocatedDataPoints());
    for (int32_t c = 0; c < numChannels; ++c)
    {
        const std::complex<float>* bins = data->getChannel(c);
        float* phase = phaseSignal.getWritePtr(c);
        for (int32_t k = 0; k < numPoints; ++k)
        {
            const float p = std::atan2(bins[k].imag(), bins[k].real());
            // atan2 gives -pi for a negative real axis with a -0 imaginary part; the range is (-pi, pi].
            phase[k] = p == -kPi ? kPi : p;
        }
    }
}

void ComplexSignal32::fromPolar(const Signal<float>& magnitudeSignal, const Signal<float>& phaseSignal)
{
    TESSERA_ASSERT(magnitudeSignal.getNumOfDataPoints() == phaseSignal.getNumOfDataPoints());
    TESSERA_ASSERT(magnitudeSignal.getNumOfChannels() == phaseSignal.getNumOfChannels());

    // Fresh storage has undefined contents, and the loop below overwrites it only within the
    // bounded counts.
    if (m_numOfChannels != magnitudeSignal.getNumOfChannels() ||
        m_numOfDataPoints != magnitudeSignal.getNumOfDataPoints())
        replaceStorage(magnitudeSignal.getNumOfChannels(), magnitudeSignal.getNumOfDataPoints());
    // Storage can be missing here only when the dimensions already matched and none was ever made,
    // as for an empty default-constructed signal.
    if (!data)
        return;
    ensureUnique();

    // Both sources are read at the same indices, so the bound is the smaller of their two
    // capacities.
    const int32_t numChannels = boundedCount(m_numOfChannels, std::min(magnitudeSignal.getNumOfAllocatedChannels(),
                                                                       phaseSignal.getNumOfAllocatedChannels()));
    const int32_t numPoints = boundedCount(m_numOfDataPoints, std::min(magnitudeSignal.getNumOfAllocatedDataPoints(),
                                                                       phaseSignal.getNumOfAllocatedDataPoints()));
    for (int32_t c = 0; c < numChannels; ++c)
    {
        const float* magnitude = magnitudeSignal[c];
        const float* phase = phaseSignal[c];
        std::complex<float>* bins = data->getChannel(c);
        // For example, magnitude 2 and phase pi/2 give roughly (0, 2), with a tiny real part from
        // rounding in cos.
        for (int32_t k = 0; k < numPoints; ++k)
            bins[k] = {magnitude[k] * std::cos(phase[k]), magnitude[k] * std::sin(phase[k])};
    }
}

} // namespace tessera::audio
