#pragma once

// Shared helpers of the reverb tests: a processor set up the way the chain
// does it, impulse responses, band filtering and the decay time read from the
// energy decay curve.

#include "PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace reverb_test
{

using tessera::dspprocessors::VfdnReverbProcessor;
using Audio = std::vector<std::vector<float>>; // [channel][sample]
using Settings = std::vector<std::pair<int, float>>;

using testsignals::pi;

// setFormat, parameter values, reset: the order the chain uses.
inline std::unique_ptr<VfdnReverbProcessor> makeReverb(int numChannels, double rate, const Settings& settings,
                                                       int maxBlock = 512)
{
    auto p = std::make_unique<VfdnReverbProcessor>();
    p->setFormat(numChannels, numChannels, rate, maxBlock);
    for (const auto& [index, value] : settings)
        p->setPropertyValue(0, index, value);
    p->reset();
    return p;
}

inline void processInBlocks(tessera::dspprocessors::ProcessorBase& p, Audio& audio, int blockSize)
{
    const size_t total = audio[0].size();
    float* base[2] = {audio[0].data(), audio.back().data()}; // mono: the one channel twice
    for (size_t start = 0; start < total; start += size_t(blockSize))
    {
        const int n = int(std::min(size_t(blockSize), total - start));
        float* channels[2] = {base[0] + start, base[1] + start};
        p.process(channels, n);
    }
}

// Response of both outputs to a unit impulse on the given input channels.
inline Audio impulseResponse(VfdnReverbProcessor& p, int length, bool left = true, bool right = true,
                             int blockSize = 512)
{
    Audio audio(2, std::vector<float>(size_t(length), 0.0f));
    audio[0][0] = left ? 1.0f : 0.0f;
    audio[1][0] = right ? 1.0f : 0.0f;
    processInBlocks(p, audio, blockSize);
    return audio;
}

inline std::vector<float> noise(size_t length, float amplitude, uint32_t seed)
{
    return testsignals::noise(int(length), amplitude, seed);
}

// Two cascaded RBJ band-pass sections (0 dB at the centre) around freq.
inline std::vector<double> bandPass(const std::vector<float>& x, double freq, double rate, double q = 2.0)
{
    const double w = 2.0 * pi * freq / rate, alpha = std::sin(w) / (2.0 * q), a0 = 1.0 + alpha;
    const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos(w) / a0, a2 = (1.0 - alpha) / a0;
    std::vector<double> y(x.begin(), x.end());
    for (int pass = 0; pass < 2; ++pass)
    {
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y)
        {
            const double out = b0 * v + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = v;
            y2 = y1;
            y1 = out;
            v = out;
        }
    }
    return y;
}

inline double energy(const std::vector<double>& x, size_t from = 0, size_t to = SIZE_MAX)
{
    double e = 0.0;
    for (size_t i = from; i < std::min(to, x.size()); ++i)
        e += x[i] * x[i];
    return e;
}

// Decay time to -60 dB in seconds: a straight line fitted to the Schroeder
// energy decay curve between -5 and -35 dB, extrapolated.
inline double rt60FromDecayCurve(const std::vector<double>& h, double rate)
{
    std::vector<double> edc(h.size());
    double sum = 0.0;
    for (size_t i = h.size(); i-- > 0;)
        edc[i] = (sum += h[i] * h[i]);
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t i = 0; i < h.size(); ++i)
    {
        const double db = 10.0 * std::log10(edc[i] / edc[0]);
        if (db > -5.0)
            continue;
        if (db < -35.0)
            break;
        const double t = double(i) / rate;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx); // dB per second
    return -60.0 / slope;
}

} // namespace reverb_test
