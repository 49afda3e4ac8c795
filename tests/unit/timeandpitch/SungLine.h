#pragma once

// An in-tune sung line for the pitch-correction tests, and how far an output
// strays from a scaled copy of its input.

#include "Resonator.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace tonetest
{

// A harmonic source (partials falling as 1/h, at most 20 and below 0.45 of
// the rate) through three vowel formants; every note exactly on its frequency
// and legato (the phase runs on across note changes).
inline std::vector<float> sungLine(const std::vector<double>& notesHz, double sampleRate, size_t samplesPerNote)
{
    std::vector<float> audio(samplesPerNote * notesHz.size());
    Vantor::Demo::Resonator f1(650.0, 90.0, sampleRate), f2(1100.0, 110.0, sampleRate), f3(2500.0, 170.0, sampleRate);
    double phase = 0.0;
    size_t at = 0;
    for (double f0 : notesHz)
        for (size_t i = 0; i < samplesPerNote; ++i, ++at)
        {
            phase = std::fmod(phase + 2.0 * M_PI * f0 / sampleRate, 2.0 * M_PI);
            double source = 0.0;
            for (int h = 1; h <= 20 && h * f0 < 0.45 * sampleRate; ++h)
                source += std::sin(h * phase) / h;
            audio[at] = float(0.3 * (f1.process(source) + 0.6 * f2.process(source) + 0.25 * f3.process(source)));
        }
    return audio;
}

// Energy of output - gain * input relative to that of gain * input over n
// samples, in dB (-inf for an exact match).
inline double differenceDb(const float* input, const float* output, size_t n, double gain)
{
    double difference = 0.0, reference = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        const double expected = gain * double(input[i]);
        difference += (double(output[i]) - expected) * (double(output[i]) - expected);
        reference += expected * expected;
    }
    return 10.0 * std::log10(difference / reference);
}

} // namespace tonetest
