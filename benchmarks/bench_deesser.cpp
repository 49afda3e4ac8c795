// The de-esser on stereo 48 kHz audio in blocks of 512 samples.
// "rt_factor" is seconds of audio processed per second of CPU; "reduction_dB"
// is the processor's meter at the end, showing whether the cut was active.

#include "PlaybackEngine/DspProcessors/DeEsserProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{

using tessera::dspprocessors::DeEsserProcessor;

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int sourceLength = 48000; // one second, looped

// Noise across the spectrum (so the sibilance band is loud) over a low tone.
std::vector<float> source(unsigned seed, float noiseLevel)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
        v[size_t(i)] = noiseLevel * dist(rng) + 0.3f * float(std::sin(2.0 * 3.14159265358979 * 220.0 * i / sampleRate));
    return v;
}

void runDeEsser(benchmark::State& state, float noiseLevel)
{
    DeEsserProcessor processor;
    processor.setFormat(2, 2, sampleRate, 1024);
    processor.reset();

    const auto left = source(1, noiseLevel), right = source(2, noiseLevel);
    std::vector<float> blockL(blockSize), blockR(blockSize);
    float* channels[2] = {blockL.data(), blockR.data()};
    int position = 0;
    for (auto _ : state)
    {
        // Fresh input each block: processing the same buffer again would shelve it towards silence.
        std::memcpy(blockL.data(), left.data() + position, sizeof(float) * blockSize);
        std::memcpy(blockR.data(), right.data() + position, sizeof(float) * blockSize);
        processor.process(channels, blockSize);
        benchmark::DoNotOptimize(blockL.data());
        benchmark::DoNotOptimize(blockR.data());
        benchmark::ClobberMemory();
        position += blockSize;
        if (position + blockSize > sourceLength)
            position = 0;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.counters["reduction_dB"] = processor.getPropertyValue(0, DeEsserProcessor::paramReduction);
}

// Loud sibilance band: the reduction is active and moves with the noise, so
// the shelf glides most of the time.
void BM_DeEsserStereoReducing(benchmark::State& state)
{
    runDeEsser(state, 0.3f);
}
BENCHMARK(BM_DeEsserStereoReducing);

// Nothing reaches the threshold: the same work, with the shelf at unity.
void BM_DeEsserStereoBelowThreshold(benchmark::State& state)
{
    runDeEsser(state, 0.0f);
}
BENCHMARK(BM_DeEsserStereoBelowThreshold);

} // namespace
