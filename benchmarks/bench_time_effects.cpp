// The doubler, the sync delay and the rotary speaker on stereo 48 kHz audio in
// blocks of 512 samples, and the FFT pitch shifter that bounds the doubler.
// "rt_factor" is seconds of audio processed per second of CPU.

#include "StereoBlockRunner.h"

#include "PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "Utils/DSP/PitchShifterFFT.h"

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

// A voiced sound: harmonics of 180 Hz with a little noise on top.
std::vector<float> source(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    std::vector<float> v(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
    {
        double x = 0.0;
        for (int h = 1; h <= 8; ++h)
            x += 0.3 / h * std::sin(2.0 * 3.14159265358979 * 180.0 * h * i / sampleRate);
        v[size_t(i)] = float(x) + 0.02f * dist(rng);
    }
    return v;
}

template <typename ProcessBlock> void runBlocks(benchmark::State& state, int numChannels, ProcessBlock processBlock)
{
    benchsupport::runLoopedBlocks(state, source(1), source(2), numChannels, processBlock);
}

template <typename T> void runStereo(benchmark::State& state, const std::vector<std::pair<int, float>>& settings)
{
    T processor;
    processor.setFormat(2, 2, sampleRate, 1024);
    for (const auto& [index, value] : settings)
        processor.setPropertyValue(0, index, value);
    processor.reset();
    runBlocks(state, 2, [&](float** channels, int n) { processor.process(channels, n); });
}

// Defaults: both copies on, each through its own FFT shifter.
void BM_DoublerStereo(benchmark::State& state)
{
    runStereo<DoublerProcessor>(state, {});
}
BENCHMARK(BM_DoublerStereo);

// Defaults: quarter notes at 120 bpm, 50 % feedback, loop filters at 250 Hz and 4 kHz.
void BM_SyncDelayStereo(benchmark::State& state)
{
    runStereo<SyncDelayProcessor>(state, {});
}
BENCHMARK(BM_SyncDelayStereo);

// Defaults: level and filter modulation, no delay.
void BM_RotaryStereo(benchmark::State& state)
{
    runStereo<RotaryProcessor>(state, {});
}
BENCHMARK(BM_RotaryStereo);

// Everything on: delay wobble, dry mix, both wet cuts.
void BM_RotaryStereoAllStages(benchmark::State& state)
{
    runStereo<RotaryProcessor>(state, {{RotaryProcessor::paramPitchAmount, 30.0f},
                                       {RotaryProcessor::paramDryLevel, -6.0f},
                                       {RotaryProcessor::paramWetLowCut, 80.0f},
                                       {RotaryProcessor::paramWetHighCut, 9000.0f},
                                       {RotaryProcessor::paramStereoPhase, 90.0f}});
}
BENCHMARK(BM_RotaryStereoAllStages);

// Two of these (one per channel) are the doubler's floor.
void BM_PitchShifterFFTMono(benchmark::State& state)
{
    tessera::audio::PitchShifterFFT shifter;
    shifter.prepare(sampleRate);
    shifter.reset();
    runBlocks(state, 1, [&](float** channels, int n) { shifter.process(channels[0], n, 1.0029f); });
}
BENCHMARK(BM_PitchShifterFFTMono);

} // namespace
