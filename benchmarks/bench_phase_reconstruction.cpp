// The magnitude-ordered phase reconstruction alone, on the spectra that the
// time-and-pitch engine sees for a gliding harmonic voice: 4096-point Hann
// frames every 512 samples at 48 kHz, clean and over a noise floor 30 dB
// down (which leaves nearly every bin to the ordering). Time per frame; the
// analysis runs once, before timing.

#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/PhaseReconstruction.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace
{

using tessera::audio::ComplexSignal32;
using tessera::audio::FourierTransform;
using tessera::audio::PhaseReconstruction;
using tessera::audio::Signal32;

constexpr int fftSize = 4096;
constexpr int hop = 512;
constexpr int numBins = fftSize / 2 + 1;
constexpr double sampleRate = 48000.0;
constexpr int numFrames = 160;

struct Spectra
{
    std::vector<std::vector<float>> magnitude, phase;
};

// Six harmonics gliding over a fifth, with uniform noise of the given peak
// (0.0142 is about 30 dB below the voice), as in the processor benchmark.
Spectra analysedGlide(float noiseLevel)
{
    const int length = (numFrames - 1) * hop + fftSize;
    uint32_t state = 777u;
    std::vector<float> x(size_t(length), 0.f);
    double phase = 0.0;
    for (int i = 0; i < length; ++i)
    {
        const double t = i / sampleRate;
        const double f0 = 196.0 * std::exp2((3.5 * std::sin(2.0 * M_PI * 0.25 * t) + 0.35) / 12.0);
        phase += 2.0 * M_PI * f0 / sampleRate;
        double s = 0.0;
        for (int h = 1; h <= 6; ++h)
            s += std::sin(h * phase + 0.5 * h) / h;
        state = state * 1664525u + 1013904223u;
        x[size_t(i)] = float(0.3 * s) + noiseLevel * (float(state >> 8) / 8388608.f - 1.f);
    }

    FourierTransform fft;
    fft.allocate(fftSize);
    Signal32 frame(1, fftSize, 0.f), magnitude(1, numBins, 0.f), phases(1, numBins, 0.f);
    ComplexSignal32 spectrum(1, numBins, {});
    Spectra out;
    for (int start = 0; start + fftSize <= length; start += hop)
    {
        for (int n = 0; n < fftSize; ++n)
            frame.getWritePtr(0)[n] = x[size_t(start + n)] * float(0.5 - 0.5 * std::cos(2.0 * M_PI * n / fftSize));
        fft.forwardReal(frame, spectrum);
        spectrum.getMagnitudeSignal(magnitude);
        spectrum.getPhaseSignal(phases);
        out.magnitude.emplace_back(magnitude[0], magnitude[0] + numBins);
        out.phase.emplace_back(phases[0], phases[0] + numBins);
    }
    return out;
}

void runReconstruction(benchmark::State& state, float noiseLevel)
{
    const Spectra spectra = analysedGlide(noiseLevel);
    PhaseReconstruction reconstruction;
    reconstruction.prepare(fftSize);
    std::vector<float> synthesis(size_t(numBins), 0.f);
    size_t f = 0;
    for (auto _ : state)
    {
        const size_t last = f == 0 ? spectra.phase.size() - 1 : f - 1;
        // Analysis hops of a shifter about a semitone up.
        reconstruction.process(spectra.magnitude[f].data(), spectra.phase[f].data(), spectra.phase[last].data(),
                               synthesis.data(), 483, hop);
        benchmark::DoNotOptimize(synthesis.data());
        benchmark::ClobberMemory();
        if (++f == spectra.magnitude.size())
        {
            f = 0; // phases stay in the range a real stream keeps them in
            std::fill(synthesis.begin(), synthesis.end(), 0.f);
        }
    }
}

void BM_PhaseReconstructionGlide(benchmark::State& state)
{
    runReconstruction(state, 0.f);
}
BENCHMARK(BM_PhaseReconstructionGlide);

void BM_PhaseReconstructionGlideNoiseFloor30dB(benchmark::State& state)
{
    runReconstruction(state, 0.0142f);
}
BENCHMARK(BM_PhaseReconstructionGlideNoiseFloor30dB);

} // namespace
