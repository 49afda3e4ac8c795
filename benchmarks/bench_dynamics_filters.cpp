// The compressor, noise gate, low/high cut and EQ band on stereo 48 kHz audio
// in blocks of 512 samples, created through the registry as a chain creates
// them. "rt_factor" is seconds of audio processed per second of CPU.
//
// The source alternates loud and quiet passages every quarter second, so the
// compressor and the gate keep moving instead of idling on one gain.

#include "StereoBlockRunner.h"

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace
{

using namespace tessera::dspprocessors;

constexpr double sampleRate = benchsupport::stereoSampleRate;
constexpr int sourceLength = 48000; // one second, looped

std::vector<float> source(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
    {
        const float level = (i / 12000) % 2 == 0 ? 0.5f : 0.003f;
        v[size_t(i)] = level * (0.5f * dist(rng) + float(std::sin(2.0 * 3.14159265358979 * 220.0 * i / sampleRate)));
    }
    return v;
}

using Settings = std::vector<std::pair<int, float>>;

// Runs a chain of processors (one type per entry, each with its settings).
void runProcessors(benchmark::State& state, const std::vector<std::pair<const char*, Settings>>& types)
{
    std::vector<ProcessorHandle> handles;
    for (const auto& [name, settings] : types)
    {
        ProcessorHandle handle = createProcessor(name);
        ProcessorBase* processor = processorFromHandle(handle);
        processor->setFormat(2, 2, sampleRate, 1024);
        for (const auto& [index, value] : settings)
            processor->setPropertyValue(propertyTypeParameter, index, value);
        processor->reset();
        handles.push_back(handle);
    }

    benchsupport::runLoopedBlocks(state, source(1), source(2), 2,
                                  [&](float** channels, int n)
                                  {
                                      for (ProcessorHandle handle : handles)
                                          static_cast<ProcessorBase*>(handle)->process(channels, n);
                                  });
    for (ProcessorHandle handle : handles)
        deleteProcessor(handle);
}

// Compressor parameter indices: 3 Attack, 4 Release, 5 Ratio, 6 Threshold,
// 7 Softknee, 8/9 side-chain band, 10 RMS window, 11 look-ahead, 12 oversampling.
const Settings vocalCompressor = {{3, 5.0f}, {4, 100.0f}, {5, 4.0f}, {6, -30.0f}, {7, 6.0f}};

void BM_Compressor(benchmark::State& state)
{
    runProcessors(state, {{"Compressor", vocalCompressor}});
}
BENCHMARK(BM_Compressor);

void BM_CompressorOversampled(benchmark::State& state)
{
    Settings settings = vocalCompressor;
    settings.push_back({12, 1.0f});
    runProcessors(state, {{"Compressor", settings}});
}
BENCHMARK(BM_CompressorOversampled);

// Everything on: RMS window, side-chain band, look-ahead.
void BM_CompressorFull(benchmark::State& state)
{
    Settings settings = vocalCompressor;
    settings.insert(settings.end(), {{8, 100.0f}, {9, 8000.0f}, {10, 10.0f}, {11, 5.0f}});
    runProcessors(state, {{"Compressor", settings}});
}
BENCHMARK(BM_CompressorFull);

void BM_CompressorFullOversampled(benchmark::State& state)
{
    Settings settings = vocalCompressor;
    settings.insert(settings.end(), {{8, 100.0f}, {9, 8000.0f}, {10, 10.0f}, {11, 5.0f}, {12, 1.0f}});
    runProcessors(state, {{"Compressor", settings}});
}
BENCHMARK(BM_CompressorFullOversampled);

// Gate: threshold -30 dB, range -40 dB, hold 20 ms, release 50 ms, look-ahead 3 ms.
void BM_NoiseGate(benchmark::State& state)
{
    runProcessors(state, {{"NoiseGate", {{1, -30.0f}, {3, -40.0f}, {5, 20.0f}, {6, 50.0f}, {7, 3.0f}}}});
}
BENCHMARK(BM_NoiseGate);

void BM_LowHighCutSteep(benchmark::State& state)
{
    runProcessors(state, {{"LowHighCut", {{0, 1.0f}, {1, 120.0f}, {2, 9000.0f}}}});
}
BENCHMARK(BM_LowHighCutSteep);

void BM_ParametricEqBand(benchmark::State& state)
{
    runProcessors(state, {{"ParametricEqBand", {{0, 3000.0f}, {1, 6.0f}, {2, 1.0f}}}});
}
BENCHMARK(BM_ParametricEqBand);

// Five bands in series, the shape of a five-band EQ.
void BM_ParametricEqFiveBands(benchmark::State& state)
{
    std::vector<std::pair<const char*, Settings>> bands;
    for (float freq : {80.0f, 300.0f, 1000.0f, 3500.0f, 10000.0f})
        bands.push_back({"ParametricEqBand", {{0, freq}, {1, 4.0f}, {2, 1.0f}}});
    runProcessors(state, bands);
}
BENCHMARK(BM_ParametricEqFiveBands);

} // namespace
