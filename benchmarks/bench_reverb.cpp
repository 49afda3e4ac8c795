// The velvet-noise FDN reverb on stereo 48 kHz audio in blocks of 512 samples,
// at each line count. "rt_factor" is seconds of audio processed per second of CPU.

#include "CoreUtils/Utils/ScopedFlushDenormals.h"
#include "PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{

using tessera::dspprocessors::VfdnReverbProcessor;

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int sourceLength = 48000;

void runReverb(benchmark::State& state)
{
    tessera::utils::ScopedFlushDenormals flush;
    VfdnReverbProcessor processor;
    processor.setFormat(2, 2, sampleRate, 1024);
    processor.setPropertyValue(0, VfdnReverbProcessor::paramQuality, float(state.range(0)));
    processor.setPropertyValue(0, VfdnReverbProcessor::paramVelvetOut, float(state.range(1)));
    processor.reset();

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
    std::vector<float> left(sourceLength), right(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
    {
        left[size_t(i)] = dist(rng);
        right[size_t(i)] = dist(rng);
    }
    std::vector<float> blockL(blockSize), blockR(blockSize);
    float* channels[2] = {blockL.data(), blockR.data()};
    int position = 0;
    for (auto _ : state)
    {
        std::memcpy(blockL.data(), left.data() + position, sizeof(float) * blockSize);
        std::memcpy(blockR.data(), right.data() + position, sizeof(float) * blockSize);
        processor.process(channels, blockSize);
        benchmark::DoNotOptimize(blockL.data());
        benchmark::ClobberMemory();
        position += blockSize;
        if (position + blockSize > sourceLength)
            position = 0;
    }
    state.counters["lines"] = processor.lineCount();
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

} // namespace

// Arguments: "Quality" (1..4 -> 8, 12, 16, 24 lines), "VelvetOut".
BENCHMARK(runReverb)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);
