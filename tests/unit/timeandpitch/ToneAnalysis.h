#pragma once

// Test signals and measurements shared by the pitch-shifting tests: harmonic
// tones (several partials, so that pitch estimators cannot lock onto a pure
// sine by accident) and a frequency estimator independent of the code under test.

#include <cmath>
#include <cstddef>
#include <vector>

namespace tonetest
{

// Partials 1..5 with falling amplitudes, as a plain voiced sound has them.
inline const std::vector<double>& harmonicAmplitudes()
{
    static const std::vector<double> amplitudes = {0.5, 0.25, 0.15, 0.1, 0.06};
    return amplitudes;
}

// A harmonic tone whose fundamental follows frequencyAt(t) (Hz, t in seconds).
template <typename FrequencyFn>
std::vector<float> harmonicTone(double sampleRate, size_t numSamples, FrequencyFn frequencyAt)
{
    std::vector<float> out(numSamples);
    double phase = 0.0;
    for (size_t n = 0; n < numSamples; ++n)
    {
        double v = 0.0;
        const auto& amplitudes = harmonicAmplitudes();
        for (size_t h = 0; h < amplitudes.size(); ++h)
            v += amplitudes[h] * std::sin(double(h + 1) * phase + 0.7 * double(h));
        out[n] = float(v);
        phase += 2.0 * M_PI * frequencyAt(double(n) / sampleRate) / sampleRate;
        phase = std::fmod(phase, 2.0 * M_PI * 60.0); // keeps the argument small; multiple of 2 pi for every harmonic
    }
    return out;
}

inline std::vector<float> steadyTone(double sampleRate, size_t numSamples, double f0)
{
    return harmonicTone(sampleRate, numSamples, [f0](double) { return f0; });
}

inline double rms(const float* x, size_t n)
{
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i)
        sum += double(x[i]) * double(x[i]);
    return n > 0 ? std::sqrt(sum / double(n)) : 0.0;
}

inline double centsBetween(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

// Symmetric 4-term Blackman-Harris window of n points (kept for the last n asked for).
inline const std::vector<double>& blackmanHarris(size_t n)
{
    thread_local std::vector<double> window;
    if (window.size() != n)
    {
        window.resize(n);
        for (size_t i = 0; i < n; ++i)
        {
            const double t = 2.0 * M_PI * double(i) / double(n - 1);
            window[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        }
    }
    return window;
}

// Magnitude of the Blackman-Harris windowed spectrum of x[0..n) at frequency f.
// The complex exponential advances by rotation, renormalised every 1024 samples.
inline double windowedMagnitude(const float* x, size_t n, double sampleRate, double f)
{
    const std::vector<double>& window = blackmanHarris(n);
    const double w = 2.0 * M_PI * f / sampleRate;
    const double stepRe = std::cos(w), stepIm = -std::sin(w);
    double re = 0.0, im = 0.0, pRe = 1.0, pIm = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double v = window[i] * double(x[i]);
        re += v * pRe;
        im += v * pIm;
        const double nextRe = pRe * stepRe - pIm * stepIm;
        pIm = pRe * stepIm + pIm * stepRe;
        pRe = nextRe;
        if ((i & 1023u) == 1023u)
        {
            const double norm = 1.0 / std::hypot(pRe, pIm);
            pRe *= norm;
            pIm *= norm;
        }
    }
    return std::hypot(re, im);
}

// Frequency of the strongest spectral peak within +-searchCents of guessHz,
// refined by golden-section search on the windowed spectrum. On a steady partial
// over a few thousand periods this resolves far below a cent.
inline double peakFrequency(const float* x, size_t n, double sampleRate, double guessHz, double searchCents = 150.0)
{
    const double lo = guessHz * std::exp2(-searchCents / 1200.0);
    const double hi = guessHz * std::exp2(searchCents / 1200.0);
    const double step = sampleRate / double(n) * 0.25;
    double best = lo, bestMagnitude = -1.0;
    for (double f = lo; f <= hi; f += step)
    {
        const double m = windowedMagnitude(x, n, sampleRate, f);
        if (m > bestMagnitude)
            bestMagnitude = m, best = f;
    }
    double a = best - step, b = best + step;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = windowedMagnitude(x, n, sampleRate, c), fd = windowedMagnitude(x, n, sampleRate, d);
    for (int i = 0; i < 40; ++i)
    {
        if (fc > fd)
        {
            b = d, d = c, fd = fc;
            c = b - g * (b - a);
            fc = windowedMagnitude(x, n, sampleRate, c);
        }
        else
        {
            a = c, c = d, fc = fd;
            d = a + g * (b - a);
            fd = windowedMagnitude(x, n, sampleRate, d);
        }
    }
    return 0.5 * (a + b);
}

} // namespace tonetest
