#pragma once

// Runs a processor over one second of looped stereo noise in blocks of 512
// samples at 48 kHz, with denormals flushed as the chain does, and reports
// "rt_factor": seconds of audio processed per second of CPU.

#include "CoreUtils/Utils/ScopedFlushDenormals.h"
#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace benchsupport
{

constexpr int stereoBlockSize = 512;
constexpr double stereoSampleRate = 48000.0;

inline void runStereoBlocks(benchmark::State& state, tessera::dspprocessors::ProcessorBase& processor,
                            float amplitude = 0.5f)
{
    tessera::utils::ScopedFlushDenormals flush;
    constexpr int sourceLength = 48000;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> left(sourceLength), right(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
    {
        left[size_t(i)] = dist(rng);
        right[size_t(i)] = dist(rng);
    }
    std::vector<float> blockL(stereoBlockSize), blockR(stereoBlockSize);
    float* channels[2] = {blockL.data(), blockR.data()};
    int position = 0;
    for (auto _ : state)
    {
        std::memcpy(blockL.data(), left.data() + position, sizeof(float) * stereoBlockSize);
        std::memcpy(blockR.data(), right.data() + position, sizeof(float) * stereoBlockSize);
        processor.process(channels, stereoBlockSize);
        benchmark::DoNotOptimize(blockL.data());
        benchmark::ClobberMemory();
        position += stereoBlockSize;
        if (position + stereoBlockSize > sourceLength)
            position = 0;
    }
    state.counters["rt_factor"] = benchmark::Counter(double(state.iterations()) * stereoBlockSize / stereoSampleRate,
                                                     benchmark::Counter::kIsRate);
}

} // namespace benchsupport
