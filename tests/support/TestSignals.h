#pragma once

// Test signals and measurements of what a listener hears: sines, deterministic
// noise, tone amplitudes and frequency responses in dB.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace testsignals
{

using Audio = std::vector<std::vector<float>>; // [channel][sample]

constexpr double pi = 3.14159265358979323846;

inline std::vector<float> sine(int length, double freqHz, double sampleRate, float amplitude, double phase = 0.0)
{
    std::vector<float> x(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
        x[size_t(i)] = amplitude * static_cast<float>(std::sin(2.0 * pi * freqHz * i / sampleRate + phase));
    return x;
}

inline void addInto(std::vector<float>& dst, const std::vector<float>& src)
{
    for (size_t i = 0; i < dst.size(); ++i)
        dst[i] += src[i];
}

// Deterministic white noise in [-amplitude, amplitude].
inline std::vector<float> noise(int length, float amplitude, uint32_t seed)
{
    std::vector<float> x(static_cast<size_t>(length));
    uint32_t state = seed;
    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
    }
    return x;
}

// Sum of x[start + n] * w[n] * e^(-i w n) with a Hann window w, scaled so that a
// sine of amplitude a at exactly freqHz reads a. Other tones leak little.
inline double toneAmplitude(const std::vector<float>& x, int start, int length, double freqHz, double sampleRate)
{
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * pi * freqHz / sampleRate);
    std::complex<double> rotor = 1.0;
    for (int n = 0; n < length; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * pi * (n + 0.5) / length);
        sum += w * static_cast<double>(x[size_t(start + n)]) * rotor;
        windowSum += w;
        rotor *= step;
        if ((n & 1023) == 1023)
            rotor /= std::abs(rotor); // keep the phasor on the unit circle
    }
    return 2.0 * std::abs(sum) / windowSum;
}

inline double dbToLinear(double db)
{
    return std::pow(10.0, db / 20.0);
}

inline double toDb(double linear)
{
    return 20.0 * std::log10(linear);
}

// Magnitude in dB of the response whose impulse response is h, at freqHz.
inline double responseDb(const std::vector<float>& h, double freqHz, double sampleRate)
{
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < h.size(); ++n)
        sum += static_cast<double>(h[n]) * std::polar(1.0, -2.0 * pi * freqHz * static_cast<double>(n) / sampleRate);
    return toDb(std::abs(sum));
}

} // namespace testsignals
