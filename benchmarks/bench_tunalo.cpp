// The pitch-correction processor on a detuned, gliding harmonic signal, mono
// 48 kHz in blocks of 512 samples, so that a correction is active on every
// hop. "rt_factor" is seconds of audio processed per second of CPU.
// BM_TunaloMemoryPerInstance reports the heap bytes that one more processor
// holds after setFormat (FFTW's process-wide planning state not included).

#include "GlidingVoice.h"
#include "PlaybackEngine/DspProcessors/TunaloProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace
{

using tessera::dspprocessors::TunaloProcessor;

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;
constexpr int sourceLength = 48000 * 4; // looped

void runTunalo(benchmark::State& state, float noiseLevel)
{
    TunaloProcessor processor;
    processor.setFormat(1, 1, sampleRate, blockSize);
    processor.setPropertyValue(0, TunaloProcessor::paramAttack, 5.f);
    processor.reset();

    const std::vector<float> source = benchsupport::glidingVoice(sourceLength, sampleRate, noiseLevel);
    std::vector<float> block(blockSize);
    float* channels[1] = {block.data()};
    int position = 0;
    int64_t correctedBlocks = 0;
    for (auto _ : state)
    {
        std::memcpy(block.data(), source.data() + position, sizeof(float) * blockSize);
        processor.process(channels, blockSize);
        benchmark::DoNotOptimize(block.data());
        benchmark::ClobberMemory();
        correctedBlocks += processor.getPitchFactor() != 1.f ? 1 : 0;
        position += blockSize;
        if (position + blockSize > sourceLength)
            position = 0;
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.counters["corrected_share"] = double(correctedBlocks) / double(std::max<int64_t>(state.iterations(), 1));
}

void BM_TunaloCorrectingGlide(benchmark::State& state)
{
    runTunalo(state, 0.f);
}
BENCHMARK(BM_TunaloCorrectingGlide);

void BM_TunaloCorrectingBreathyGlide(benchmark::State& state)
{
    runTunalo(state, 0.003f);
}
BENCHMARK(BM_TunaloCorrectingBreathyGlide);

// A breath-and-room floor 30 dB below the voice (the voice is about 0.26 RMS,
// uniform noise of peak 0.0142 about 0.0082), as real recordings have it.
void BM_TunaloCorrectingGlideNoiseFloor30dB(benchmark::State& state)
{
    runTunalo(state, 0.0142f);
}
BENCHMARK(BM_TunaloCorrectingGlideNoiseFloor30dB);

size_t heapBytesInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_TunaloMemoryPerInstance(benchmark::State& state)
{
    // The first instance also pays for FFTW's plans and wisdom, shared by all later ones.
    auto first = std::make_unique<TunaloProcessor>();
    first->setFormat(1, 1, sampleRate, blockSize);
    constexpr int count = 8;
    double bytesPerInstance = 0.0;
    for (auto _ : state)
    {
        const size_t before = heapBytesInUse();
        std::vector<std::unique_ptr<TunaloProcessor>> instances;
        instances.reserve(count);
        const size_t withVector = heapBytesInUse();
        for (int i = 0; i < count; ++i)
        {
            instances.push_back(std::make_unique<TunaloProcessor>());
            instances.back()->setFormat(1, 1, sampleRate, blockSize);
        }
        bytesPerInstance = double(heapBytesInUse() - withVector) / count;
        benchmark::DoNotOptimize(before);
    }
    state.counters["bytes_per_instance"] = bytesPerInstance;
    state.counters["sizeof_object"] = double(sizeof(TunaloProcessor));
}
BENCHMARK(BM_TunaloMemoryPerInstance)->Iterations(3);

} // namespace
