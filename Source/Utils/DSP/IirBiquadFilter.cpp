#include "Utils/DSP/IirBiquadFilter.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>

namespace tessera::audio::IirBiquadFilter
{

namespace
{
// One channel's direct-form-I memory, held in registers during a block.
template <typename coeffT> struct ChannelState
{
    explicit ChannelState(const coeffT* s) : x1(s[0]), y1(s[1]), x2(s[2]), y2(s[3]) {}

    void store(coeffT* s) const
    {
        s[0] = x1;
        s[1] = y1;
        s[2] = x2;
        s[3] = y2;
    }

    coeffT step(const Coeffs<coeffT>& c, coeffT x)
    {
        // y1 is added last: it is the only term waiting for the previous sample,
        // so the recursion's critical path is one multiply and one subtract.
        const coeffT partial = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a2 * y2;
        const coeffT y = partial - c.a1 * y1;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    coeffT x1, y1, x2, y2;
};

// Runs samples [offset, offset + n) of numCh channels side by side (their
// recursions are independent, so the CPU overlaps them). coeffsAt(i) gives
// the coefficients of the i-th sample of the run.
template <typename coeffT, int numCh, typename CoeffsAt>
void run(CoeffsAt coeffsAt, coeffT (*state)[4], const float* const* in, float* const* out, int offset, int n)
{
    ChannelState<coeffT> ch0(state[0]);
    ChannelState<coeffT> ch1(state[numCh - 1]);
    const float* x0 = in[0] + offset;
    const float* x1 = in[numCh - 1] + offset;
    float* y0 = out[0] + offset;
    float* y1 = out[numCh - 1] + offset;
    for (int i = 0; i < n; ++i)
    {
        const Coeffs<coeffT> c = coeffsAt(i);
        const coeffT a = ch0.step(c, static_cast<coeffT>(x0[i]));
        if constexpr (numCh == 2)
        {
            const coeffT b = ch1.step(c, static_cast<coeffT>(x1[i]));
            y1[i] = static_cast<float>(b);
        }
        y0[i] = static_cast<float>(a);
    }
    ch0.store(state[0]);
    if constexpr (numCh == 2)
        ch1.store(state[1]);
}

template <typename coeffT, typename CoeffsAt>
void runChannels(int numChannels, CoeffsAt coeffsAt, coeffT (*state)[4], const float* const* in, float* const* out,
                 int offset, int n)
{
    if (numChannels == 2)
        run<coeffT, 2>(coeffsAt, state, in, out, offset, n);
    else if (numChannels == 1)
        run<coeffT, 1>(coeffsAt, state, in, out, offset, n);
}
} // namespace

template <typename coeffT> void DF1Processor<coeffT>::process(float** data, int numChannels, int numSamples)
{
    process(const_cast<const float**>(data), data, numChannels, numSamples);
}

template <typename coeffT>
void DF1Processor<coeffT>::process(const float** in, float** out, int numChannels, int numSamples)
{
    TESSERA_ASSERT_MSG(in != nullptr, "in");
    TESSERA_ASSERT_MSG(out != nullptr, "out");
    TESSERA_ASSERT(numChannels <= 2);
    // Going on after an ignored report must not touch memory we do not have.
    if (in == nullptr || out == nullptr || numSamples < 1)
        return;
    numChannels = std::clamp(numChannels, 0, maxChannels);

    const int m = std::min(numSamples, static_cast<int>(samplesRemaining));
    // Copies, so that output stores (float sections write floats) cannot alias the coefficients.
    const auto targetCoeffs = [fixed = target](int) { return fixed; };
    if (m < 1)
    {
        runChannels(numChannels, targetCoeffs, state, in, out, 0, numSamples);
        return;
    }

    // Sample k of the ramp uses current + k * increment. Computing each step
    // from current (instead of summing increments) keeps it free of
    // accumulated rounding; both channels see the very same values.
    const auto rampCoeffs = [start = current, inc = increment](int i)
    {
        const coeffT k = static_cast<coeffT>(i);
        return Coeffs<coeffT>{start.a1 + k * inc.a1, start.a2 + k * inc.a2, start.b0 + k * inc.b0,
                              start.b1 + k * inc.b1, start.b2 + k * inc.b2};
    };
    runChannels(numChannels, rampCoeffs, state, in, out, 0, m);
    if (m < numSamples)
        runChannels(numChannels, targetCoeffs, state, in, out, m, numSamples - m);

    samplesRemaining -= m;
    if (samplesRemaining == 0)
    {
        // Land exactly on the target whatever the rounding of the steps.
        current = target;
    }
    else
    {
        const coeffT steps = static_cast<coeffT>(m);
        current.a1 += steps * increment.a1;
        current.a2 += steps * increment.a2;
        current.b0 += steps * increment.b0;
        current.b1 += steps * increment.b1;
        current.b2 += steps * increment.b2;
    }
}

template <typename coeffT> void DF1Processor<coeffT>::retarget(const Coeffs<coeffT>& c)
{
    if (c == target)
        return;
    target = c;
    if (interpolationLength < 1)
    {
        // No length to glide over (would divide by zero): switch now.
        current = c;
        samplesRemaining = 0;
        return;
    }
    const coeffT len = static_cast<coeffT>(interpolationLength);
    increment.a1 = (c.a1 - current.a1) / len;
    increment.a2 = (c.a2 - current.a2) / len;
    increment.b0 = (c.b0 - current.b0) / len;
    increment.b1 = (c.b1 - current.b1) / len;
    increment.b2 = (c.b2 - current.b2) / len;
    samplesRemaining = interpolationLength;
}

template <typename coeffT> void DF1Processor<coeffT>::reset()
{
    current = target;
    samplesRemaining = 0;
    for (auto& channel : state)
        for (auto& value : channel)
            value = coeffT(0);
}

template struct Coeffs<float>;
template struct Coeffs<double>;
template class DF1Processor<float>;
template class DF1Processor<double>;

Coeffs<double> createBandShelfMatched(double freqHz, double q, double gain, double sampleRate)
{
    constexpr double pi = 3.14159265358979323846;

    const double nu = std::min(freqHz / sampleRate, 0.5);
    const double w = 2.0 * pi * nu;

    // Poles of the analog prototype s^2 + 2 d s + 1, mapped by z = exp(s T).
    const double d = 0.5 / (std::sqrt(gain) * q);
    const double r = std::exp(-2.0 * pi * nu * d);
    const double c = d > 1.0 ? std::cosh(std::sqrt(d * d - 1.0) * w) : std::cos(std::sqrt(1.0 - d * d) * w);
    const double a1 = -2.0 * r * c;
    const double a2 = r * r;

    // Numerator chosen so that the magnitude equals the prototype's at DC,
    // at the centre frequency and at Nyquist.
    const double phi1 = 0.5 - 0.5 * std::cos(w);
    const double phi0 = 0.5 + 0.5 * std::cos(w);
    const double s0 = 1.0 + a1 + a2;
    const double s1 = 1.0 - a1 + a2;
    const double A0 = s0 * s0;
    const double g2 = gain * gain;
    const double R2 = g2 * ((phi0 - phi1) * (-16.0 * a2) - A0 + s1 * s1);
    const double R1 = g2 * ((-16.0 * a2 * phi0 + s1 * s1) * phi1 + A0 * phi0);
    const double B2 = 0.25 * (R1 - (R2 * phi1 + A0)) / (phi1 * phi1);
    const double B1root = std::sqrt((phi1 - phi0) * 4.0 * B2 + R2 + A0);
    const double W = 0.5 * (B1root + std::abs(s0));
    const double b0 = 0.5 * (W + std::sqrt(W * W + B2));
    const double b1 = 0.5 * (std::abs(s0) - B1root);
    const double b2 = -0.25 * B2 / b0;

    return {a1, a2, b0, b1, b2};
}

} // namespace tessera::audio::IirBiquadFilter
