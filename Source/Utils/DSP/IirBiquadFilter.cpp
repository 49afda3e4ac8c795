#include "Utils/DSP/IirBiquadFilter.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>

namespace tessera::audio::IirBiquadFilter
{

namespace
{
// Direct form I over n samples with one fixed coefficient set. s holds x1, y1, x2, y2.
template <typename coeffT> void runFixed(const Coeffs<coeffT>& c, coeffT* s, const float* x, float* y, int n)
{
    coeffT x1 = s[0], y1 = s[1], x2 = s[2], y2 = s[3];
    for (int i = 0; i < n; ++i)
    {
        const coeffT xi = static_cast<coeffT>(x[i]);
        const coeffT yi = c.b0 * xi + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
        x2 = x1;
        x1 = xi;
        y2 = y1;
        y1 = yi;
        y[i] = static_cast<float>(yi);
    }
    s[0] = x1;
    s[1] = y1;
    s[2] = x2;
    s[3] = y2;
}

// The same while a ramp runs: sample k uses start + k * inc. Computing each
// step from start (instead of summing increments) keeps the schedule identical
// for every channel and free of accumulated rounding.
template <typename coeffT>
void runRamp(const Coeffs<coeffT>& start, const Coeffs<coeffT>& inc, coeffT* s, const float* x, float* y, int n)
{
    coeffT x1 = s[0], y1 = s[1], x2 = s[2], y2 = s[3];
    for (int i = 0; i < n; ++i)
    {
        const coeffT k = static_cast<coeffT>(i);
        const coeffT a1 = start.a1 + k * inc.a1;
        const coeffT a2 = start.a2 + k * inc.a2;
        const coeffT b0 = start.b0 + k * inc.b0;
        const coeffT b1 = start.b1 + k * inc.b1;
        const coeffT b2 = start.b2 + k * inc.b2;
        const coeffT xi = static_cast<coeffT>(x[i]);
        const coeffT yi = b0 * xi + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = xi;
        y2 = y1;
        y1 = yi;
        y[i] = static_cast<float>(yi);
    }
    s[0] = x1;
    s[1] = y1;
    s[2] = x2;
    s[3] = y2;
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
    if (m < 1)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            runFixed(target, state[ch], in[ch], out[ch], numSamples);
        return;
    }

    for (int ch = 0; ch < numChannels; ++ch)
    {
        runRamp(current, increment, state[ch], in[ch], out[ch], m);
        if (m < numSamples)
            runFixed(target, state[ch], in[ch] + m, out[ch] + m, numSamples - m);
    }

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
