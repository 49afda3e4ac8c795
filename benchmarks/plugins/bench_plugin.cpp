// A plug-in's processBlock on stereo 48 kHz audio (a harmonic tone with a
// little noise), for every factory preset at the default amount, in host blocks
// of 64, 512 and 4096 samples. "rt_factor" is seconds of audio processed per
// second of CPU; "latency_ms" is what the plug-in reports to the host.
//
// WorstBlock runs processBlock at 512 samples on its own thread for 10 s while
// another thread chooses presets and restores states as fast as it can, and
// reports the median, 99.9th percentile and largest single block time: a host
// drops out on the worst block, not the average one.

#include PLUGIN_HEADER

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int sourceLength = 48000; // one second, looped

std::vector<float> source(unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> v(sourceLength);
    for (int i = 0; i < sourceLength; ++i)
    {
        double tone = 0.0;
        for (int k = 1; k <= 6; ++k)
            tone += std::sin(2.0 * M_PI * 207.0 * k * i / sampleRate) / k;
        v[size_t(i)] = float(0.2 * tone) + noise(rng);
    }
    return v;
}

// One preset at one host block size; automate moves "Amount" before every
// block, as host automation does.
void processBlocks(benchmark::State& state, int preset, int blockSize, bool automate)
{
    PLUGIN_CLASS plugin;
    auto* presetParameter = plugin.getParameterState().getParameter("Preset");
    auto* amountParameter = plugin.getParameterState().getParameter("Amount");
    presetParameter->setValueNotifyingHost(presetParameter->convertTo0to1(float(preset)));
    plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin.prepareToPlay(sampleRate, blockSize);

    const auto left = source(1), right = source(2);
    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    int position = 0;
    int block = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            buffer.setSample(0, i, left[size_t(position)]);
            buffer.setSample(1, i, right[size_t(position)]);
            position = (position + 1) % sourceLength;
        }
        if (automate)
            amountParameter->setValueNotifyingHost(float(++block % 100) * 0.01f);
        plugin.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * blockSize / sampleRate, benchmark::Counter::kIsRate);
    state.counters["latency_ms"] = 1000.0 * plugin.getLatencySamples() / sampleRate;
}

double threadCpuMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return 1.0e6 * double(now.tv_sec) + 1.0e-3 * double(now.tv_nsec);
}

// Block times of the audio thread while another thread hammers presets and
// state restores. The audio loop runs flat out (not paced to real time), so
// every block competes with the hammering thread.
void worstBlockUnderPresetHammering(benchmark::State& state)
{
    constexpr int blockSize = 512;
    constexpr double seconds = 10.0;

    PLUGIN_CLASS plugin;
    plugin.setRateAndBufferSizeDetails(sampleRate, blockSize);
    plugin.prepareToPlay(sampleRate, blockSize);
    const int numPresets = plugin.getPresetNames().size();
    auto* presetParameter = plugin.getParameterState().getParameter("Preset");

    // Two saved states of different presets to restore alternately.
    std::vector<juce::MemoryBlock> states(2);
    for (size_t i = 0; i < states.size(); ++i)
    {
        presetParameter->setValueNotifyingHost(presetParameter->convertTo0to1(float(int(i) % numPresets)));
        plugin.getStateInformation(states[i]);
    }

    const auto left = source(1), right = source(2);
    std::vector<double> blockMicroseconds, cpuMicroseconds;
    blockMicroseconds.reserve(size_t(seconds * sampleRate / blockSize) * 200);
    cpuMicroseconds.reserve(blockMicroseconds.capacity());

    for (auto _ : state)
    {
        std::atomic<bool> running{true};
        std::thread hammer(
            [&]
            {
                for (int n = 0; running.load(); ++n)
                {
                    if (n % 2 == 0)
                        presetParameter->setValueNotifyingHost(
                            presetParameter->convertTo0to1(float(n / 2 % numPresets)));
                    else
                    {
                        const juce::MemoryBlock& saved = states[size_t(n / 2) % states.size()];
                        plugin.setStateInformation(saved.getData(), int(saved.getSize()));
                    }
                }
            });
        std::thread audio(
            [&]
            {
                juce::AudioBuffer<float> buffer(2, blockSize);
                juce::MidiBuffer midi;
                int position = 0;
                const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
                while (std::chrono::steady_clock::now() < end &&
                       blockMicroseconds.size() < blockMicroseconds.capacity())
                {
                    for (int i = 0; i < blockSize; ++i)
                    {
                        buffer.setSample(0, i, left[size_t(position)]);
                        buffer.setSample(1, i, right[size_t(position)]);
                        position = (position + 1) % sourceLength;
                    }
                    const auto start = std::chrono::steady_clock::now();
                    const double cpuStart = threadCpuMicroseconds();
                    plugin.processBlock(buffer, midi);
                    const double cpuStop = threadCpuMicroseconds();
                    const auto stop = std::chrono::steady_clock::now();
                    blockMicroseconds.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
                    cpuMicroseconds.push_back(cpuStop - cpuStart);
                    benchmark::DoNotOptimize(buffer.getReadPointer(0));
                }
            });
        audio.join();
        running = false;
        hammer.join();
    }

    // Wall time includes waiting for locks and being preempted; the thread's
    // CPU time only the work done on the audio thread itself.
    const auto report = [&](std::vector<double>& times, const std::string& prefix)
    {
        std::sort(times.begin(), times.end());
        const auto at = [&](double fraction)
        { return times[std::min(times.size() - 1, size_t(fraction * double(times.size())))]; };
        state.counters[prefix + "median_us"] = at(0.5);
        state.counters[prefix + "p99.9_us"] = at(0.999);
        state.counters[prefix + "max_us"] = times.back();
    };
    state.counters["blocks"] = double(blockMicroseconds.size());
    report(blockMicroseconds, "");
    report(cpuMicroseconds, "cpu_");
    state.counters["budget_us"] = 1.0e6 * blockSize / sampleRate;
}

} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // Every factory preset at 512 samples, then the default preset at small and
    // large blocks and under automation.
    const juce::StringArray presets = PLUGIN_CLASS().getPresetNames();
    const auto add = [](const juce::String& name, int preset, int blockSize, bool automate)
    {
        benchmark::RegisterBenchmark(name.toRawUTF8(), processBlocks, preset, blockSize, automate)
            ->Unit(benchmark::kMicrosecond);
    };
    for (int preset = 0; preset < presets.size(); ++preset)
        add("ProcessBlock/" + presets[preset] + "/512", preset, 512, false);
    for (int blockSize : {64, 4096})
        add("ProcessBlock/" + presets[0] + "/" + juce::String(blockSize), 0, blockSize, false);
    add("ProcessBlock/" + presets[0] + "/512/automated", 0, 512, true);
    benchmark::RegisterBenchmark("WorstBlock/512/presets+states hammered", worstBlockUnderPresetHammering)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
