#pragma once

// A voice-like test signal for the pitch-correction benchmarks: six
// harmonics whose fundamental glides up and down over a fifth around G3 and
// sits 25 to 45 cents off the equal-tempered grid most of the time, so that a
// correction is active on nearly every hop. Optionally with a uniform noise
// floor of the given peak (the generator's seed picks the noise), which puts
// every bin of the shifter's spectrum above its magnitude tolerance.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace benchsupport
{

// glideOffset (radians) shifts the glide's slow sine, so that channels can differ.
inline std::vector<float> glidingVoice(size_t length, double sampleRate, float noiseLevel, uint32_t seed = 777u,
                                       double glideOffset = 0.0)
{
    uint32_t state = seed;
    std::vector<float> v(length);
    double phase = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        const double t = double(i) / sampleRate;
        const double semitones = 3.5 * std::sin(2.0 * M_PI * 0.25 * t + glideOffset) + 0.35;
        const double f0 = 196.0 * std::exp2(semitones / 12.0);
        phase += 2.0 * M_PI * f0 / sampleRate;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            s += std::sin(h * phase + 0.5 * h) / h;
        state = state * 1664525u + 1013904223u;
        v[i] = float(0.3 * s) + noiseLevel * (float(state >> 8) / 8388608.f - 1.f);
    }
    return v;
}

} // namespace benchsupport
