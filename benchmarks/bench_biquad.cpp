// Biquad sections and the five-band splitter over one block of 1024 stereo
// samples. "rt_factor" is seconds of 48 kHz audio processed per second of CPU.

#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/MultiBandSplitters.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{

using namespace tessera::audio;

constexpr int blockSize = 1024;
constexpr double sampleRate = 48000.0;

// Fixed seeds make each benchmark see the same block on every run, with `blockSize` uniform
// samples in [-1, 1].
std::vector<float> noise(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(blockSize);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// `kIsRate` divides by elapsed time, so the counter gives audio seconds per CPU second: 1000
// iterations × 1024 / 48000 ≈ 21.3 s of audio in 0.1 s gives 213.
void setRealTimeFactor(benchmark::State& state)
{
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
}

// Steady coefficients: the common case between parameter changes.
void BM_DF1ProcessorDoubleStereo(benchmark::State& state)
{
    IirBiquadFilter::DF1Processor<double> section;
    section.retarget(IirBiquadFilter::createBandShelfMatched(3000.0, 1.0, 2.0, sampleRate));
    section.reset();
    const auto srcL = noise(1), srcR = noise(2);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {srcL.data(), srcR.data()};
    // Input and output are separate buffers, so the same noise is fed on every iteration while the
    // filter state carries over from block to block.
    float* out[2] = {outL.data(), outR.data()};
    for (auto _ : state)
    {
        section.process(in, out, 2, blockSize);
        benchmark::DoNotOptimize(outL.data());
        benchmark::DoNotOptimize(outR.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state);
}
BENCHMARK(BM_DF1ProcessorDoubleStereo);

// A new target every block, so each block starts with a 32-sample ramp.
void BM_DF1ProcessorDoubleStereoRetargetEveryBlock(benchmark::State& state)
{
    IirBiquadFilter::DF1Processor<double> section;
    const auto a = IirBiquadFilter::createBandShelfMatched(3000.0, 1.0, 2.0, sampleRate);
    const auto b = IirBiquadFilter::createBandShelfMatched(3000.0, 1.0, 0.5, sampleRate);
    const auto srcL = noise(1), srcR = noise(2);
    std::vector<float> outL(blockSize), outR(blockSize);
    const float* in[2] = {srcL.data(), srcR.data()};
    float* out[2] = {outL.data(), outR.data()};
    // The first iteration retargets to `b` (gain 0.5), then targets alternate between `a` and `b`,
    // so every block sees a changed target.
    bool flip = false;
    for (auto _ : state)
    {
        section.retarget(flip ? a : b);
        flip = !flip;
        section.process(in, out, 2, blockSize);
        benchmark::DoNotOptimize(outL.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state);
}
BENCHMARK(BM_DF1ProcessorDoubleStereoRetargetEveryBlock);

void BM_MultiBandSplitter5Stereo(benchmark::State& state)
{
    MultiBandSplitter5 splitter;
    // The sample rate is configured before the crossovers are set, and `reset` follows them,
    // before the first block.
    splitter.configure(float(sampleRate));
    // Four crossover frequencies divide the spectrum into five bands.
    const float xovers[4] = {120.f, 1500.f, 5000.f, 10000.f};
    for (unsigned i = 0; i < 4; ++i)
        splitter.setCrossoverFreq(i, xovers[i]);
    splitter.reset();

    const auto srcL = noise(1), srcR = noise(2);
    // Ten output buffers: five bands for each of the two channels.
    std::vector<std::vector<float>> bands(10, std::vector<float>(blockSize));
    const float* in[2] = {srcL.data(), srcR.data()};
    float* out[10];
    for (size_t i = 0; i < 10; ++i)
        out[i] = bands[i].data();
    for (auto _ : state)
    {
        splitter.processBlockStereo(in, out, blockSize);
        benchmark::DoNotOptimize(bands.data());
        benchmark::ClobberMemory();
    }
    setRealTimeFactor(state);
}
BENCHMARK(BM_MultiBandSplitter5Stereo);

} // namespace
