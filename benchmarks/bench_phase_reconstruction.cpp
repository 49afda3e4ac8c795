// The magnitude-ordered phase reconstruction alone, on the spectra that the
// time-and-pitch engine sees for a gliding harmonic voice: 4096-point Hann
// frames every 512 samples at 48 kHz, clean and over a noise floor 30 dB
// down (which leaves nearly every bin to the ordering). Time per frame; the
// analysis runs once, before timing.

#include "GlidingVoice.h"
#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/PhaseReconstruction.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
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

// The processor benchmark's gliding voice (0.0142 is about 30 dB below it).
Spectra analysedGlide(float noiseLevel)
{
    const int length = (numFrames - 1) * hop + fftSize;
    const std::vector<float> x = benchsupport::glidingVoice(size_t(length), sampleRate, noiseLevel);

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
