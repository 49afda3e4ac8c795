#pragma once

// A two-pole resonator: shapes a harmonic source into a vowel's formants.

#include <cmath>

namespace Vantor::Demo
{

class Resonator
{
  public:
    Resonator(double frequency, double bandwidth, double sampleRate)
    {
        const double r = std::exp(-M_PI * bandwidth / sampleRate);
        a1 = -2.0 * r * std::cos(2.0 * M_PI * frequency / sampleRate);
        a2 = r * r;
        gain = 1.0 - r;
    }

    double process(double x)
    {
        const double y = gain * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }

  private:
    double a1 = 0.0, a2 = 0.0, gain = 1.0, y1 = 0.0, y2 = 0.0;
};

} // namespace Vantor::Demo
