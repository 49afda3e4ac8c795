// The time-and-pitch engine shifting a voice-like signal up one semitone, mono
// 48 kHz in blocks of 512 samples. "rt_factor" is seconds of audio processed
// per second of CPU. The factor-1 case shows the pass-through hop's cost.

#include "Utils/DSP/TimeAndPitch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

using tessera::audio::TimeAndPitch;

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int sourceLength = 48000 * 4; // looped

// A voice-like tone: twelve harmonics with a falling spectrum, a slow vibrato
// of +-30 cents and a syllable-rate amplitude envelope; optionally with a
// breath-like noise floor, which lifts every bin above the engine's magnitude
// tolerance (the costlier case for the phase reconstruction).
std::vector<float> voiceLikeSource(float noiseLevel)
{
    uint32_t state = 12345u;
    std::vector<float> v(sourceLength);
    double phase = 0.0;
    for (int i = 0; i < sourceLength; ++i)
    {
        const double t = i / sampleRate;
        const double f0 = 180.0 * std::exp2(0.3 / 12.0 * std::sin(2.0 * M_PI * 5.5 * t));
        phase += 2.0 * M_PI * f0 / sampleRate;
        double s = 0.0;
        for (int h = 1; h <= 12; ++h)
            s += std::sin(h * phase + 0.3 * h) / (h * 1.5);
        const double envelope = 0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t);
        state = state * 1664525u + 1013904223u;
        const float noise = noiseLevel * (float(state >> 8) / 8388608.f - 1.f);
        v[size_t(i)] = float(0.3 * envelope * s) + noise;
    }
    return v;
}

void runEngine(benchmark::State& state, double factor, float noiseLevel = 0.f)
{
    TimeAndPitch engine(1);
    engine.prepare(blockSize);
    engine.reset();

    const std::vector<float> source = voiceLikeSource(noiseLevel);
    std::vector<float> block(blockSize);
    int position = 0;
    for (auto _ : state)
    {
        const float* in = source.data() + position;
        float* out = block.data();
        engine.setPitchFactor(factor);
        engine.feedAudio(&in, blockSize);
        engine.retrieveAudio(&out, blockSize);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        position += blockSize;
        if (position + blockSize > sourceLength)
            position = 0;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.counters["transformed_hops"] = double(engine.getNumTransformedHops());
}

void BM_TimeAndPitchSemitoneUp(benchmark::State& state)
{
    runEngine(state, std::exp2(1.0 / 12.0));
}
BENCHMARK(BM_TimeAndPitchSemitoneUp);

void BM_TimeAndPitchSemitoneUpBreathy(benchmark::State& state)
{
    runEngine(state, std::exp2(1.0 / 12.0), 0.003f);
}
BENCHMARK(BM_TimeAndPitchSemitoneUpBreathy);

void BM_TimeAndPitchSemitoneDown(benchmark::State& state)
{
    runEngine(state, std::exp2(-1.0 / 12.0));
}
BENCHMARK(BM_TimeAndPitchSemitoneDown);

void BM_TimeAndPitchFactorOne(benchmark::State& state)
{
    runEngine(state, 1.0);
}
BENCHMARK(BM_TimeAndPitchFactorOne);

} // namespace
