#pragma once

// Runs processors over looped test signals in blocks of 512 samples at
// 48 kHz and reports "rt_factor": seconds of audio processed per second of CPU.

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

// Feeds fresh blocks of the looped sources (one per channel, at most two, of
// equal length) to processBlock(channels, numSamples) and reports the
// real-time factor. Denormals are flushed as the chain does.
template <typename ProcessBlock>
void runLoopedBlocks(benchmark::State& state, const std::vector<float>& left, const std::vector<float>& right,
                     int numChannels, ProcessBlock&& processBlock)
{
    tessera::utils::ScopedFlushDenormals flush;
    const std::vector<float>* sources[2] = {&left, &right};
    const int sourceLength = int(left.size());
    std::vector<float> blocks[2] = {std::vector<float>(stereoBlockSize), std::vector<float>(stereoBlockSize)};
    float* channels[2] = {blocks[0].data(), blocks[1].data()};
    int position = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < numChannels; ++c)
            std::memcpy(blocks[c].data(), sources[c]->data() + position, sizeof(float) * stereoBlockSize);
        processBlock(channels, stereoBlockSize);
        benchmark::DoNotOptimize(blocks[0].data());
        benchmark::DoNotOptimize(blocks[1].data());
        benchmark::ClobberMemory();
        position += stereoBlockSize;
        if (position + stereoBlockSize > sourceLength)
            position = 0;
    }
    state.counters["rt_factor"] = benchmark::Counter(double(state.iterations()) * stereoBlockSize / stereoSampleRate,
                                                     benchmark::Counter::kIsRate);
}

// One second of uniform stereo noise of the given peak amplitude.
inline void runStereoBlocks(benchmark::State& state, tessera::dspprocessors::ProcessorBase& processor,
                            float amplitude = 0.5f)
{
    constexpr int sourceLength = 48000;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> left(sourceLength), right(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
    {
        left[size_t(i)] = dist(rng);
        right[size_t(i)] = dist(rng);
    }
    runLoopedBlocks(state, left, right, 2, [&](float** channels, int n) { processor.process(channels, n); });
}

} // namespace benchsupport
