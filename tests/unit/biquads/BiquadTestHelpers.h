#pragma once

// Helpers shared by the biquad tests: analytic responses of coefficient sets,
// measured responses of impulse responses, and capture of assertion reports.

#include "Utils/DSP/IirBiquadFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

namespace biquadtest
{

constexpr double pi = 3.14159265358979323846;

inline double toDb(double magnitude)
{
    return 20.0 * std::log10(magnitude);
}

// H(e^jw) of one section, evaluated in double from its coefficients.
template <typename T>
std::complex<double> response(const tessera::audio::IirBiquadFilter::Coeffs<T>& c, double freqHz, double sampleRate)
{
    const double w = 2.0 * pi * freqHz / sampleRate;
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> num = double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2;
    const std::complex<double> den = 1.0 + double(c.a1) * z1 + double(c.a2) * z2;
    return num / den;
}

// Fourier transform of a finite impulse response at one frequency.
inline std::complex<double> measuredResponse(const std::vector<double>& ir, double freqHz, double sampleRate)
{
    const double w = 2.0 * pi * freqHz / sampleRate;
    std::complex<double> sum = 0.0;
    for (size_t n = 0; n < ir.size(); ++n)
        sum += ir[n] * std::polar(1.0, -w * double(n));
    return sum;
}

// Frequencies spaced evenly on a log scale, both ends included.
inline std::vector<double> logFrequencies(double lowHz, double highHz, int count)
{
    std::vector<double> f;
    for (int i = 0; i < count; ++i)
        f.push_back(lowHz * std::pow(highHz / lowHz, double(i) / double(count - 1)));
    return f;
}

// Collects what the assertion facility writes on standard error while alive.
class AssertionReports
{
  public:
    AssertionReports() { testing::internal::CaptureStderr(); }
    ~AssertionReports()
    {
        if (!taken)
            testing::internal::GetCapturedStderr();
    }
    std::string text()
    {
        if (!taken)
        {
            captured = testing::internal::GetCapturedStderr();
            taken = true;
        }
        return captured;
    }

  private:
    std::string captured;
    bool taken = false;
};

inline std::string failedCheck(const std::string& condition)
{
    return "Assertion '" + condition + "' failed";
}

} // namespace biquadtest
