// The shifter's per-frame conversions between an interleaved spectrum and
// magnitude/phase, on one 4096-point frame (2049 bins) of noise-like values:
// the cost they add to every transformed hop.

#include "Utils/DSP/FastPolar.h"
#include "Utils/DSP/Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>

namespace
{
namespace fastpolar = tessera::audio::fastpolar;
using tessera::audio::Signal32;

constexpr int kNumBins = 2049;

void fill(Signal32& s, float scale, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-scale, scale);
    float* p = s.getWritePtr(0);
    for (int i = 0; i < s.getNumOfDataPoints(); ++i)
        p[i] = value(generator);
}

void BM_SpectrumToMagnitudePhase(benchmark::State& state)
{
    Signal32 spectrum(1, 2 * kNumBins), magnitude(1, kNumBins), phase(1, kNumBins);
    fill(spectrum, 10.f, 1u);
    for (auto _ : state)
    {
        fastpolar::spectrumToMagnitudePhase(spectrum[0], magnitude.getWritePtr(0), phase.getWritePtr(0), kNumBins);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpectrumToMagnitudePhase);

void BM_UnwrapAndMagnitudePhaseToSpectrum(benchmark::State& state)
{
    Signal32 spectrum(1, 2 * kNumBins), magnitude(1, kNumBins), phase(1, kNumBins), accumulated(1, kNumBins);
    fill(magnitude, 1.f, 2u);
    fill(accumulated, 300.f, 3u);
    for (auto _ : state)
    {
        // Fresh accumulated phases each time: the conversion wraps them in place.
        std::copy_n(accumulated[0], kNumBins, phase.getWritePtr(0));
        fastpolar::unwrapAndMagnitudePhaseToSpectrum(magnitude[0], phase.getWritePtr(0), spectrum.getWritePtr(0),
                                                     kNumBins);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UnwrapAndMagnitudePhaseToSpectrum);
} // namespace
