// Time to create a pitch-correction processor and prepare it at 48 kHz (stereo,
// 512-sample blocks), measured as a host sees it: the first instance of a
// fresh process (this program), then further instances while the first lives.
// Prints wall-clock and CPU milliseconds.

#include "PlaybackEngine/DspProcessors/TunaloProcessor.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using tessera::dspprocessors::TunaloProcessor;

double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}

struct Cost
{
    double wallMs, cpuMs;
};

Cost createAndPrepare(std::vector<std::unique_ptr<TunaloProcessor>>& keep)
{
    const double wall = seconds(CLOCK_MONOTONIC), cpu = seconds(CLOCK_PROCESS_CPUTIME_ID);
    auto processor = std::make_unique<TunaloProcessor>();
    processor->setFormat(2, 2, 48000.0, 512);
    const Cost cost{1e3 * (seconds(CLOCK_MONOTONIC) - wall), 1e3 * (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu)};
    keep.push_back(std::move(processor));
    return cost;
}
} // namespace

int main()
{
    std::vector<std::unique_ptr<TunaloProcessor>> instances;
    const Cost first = createAndPrepare(instances);

    std::vector<double> wall, cpu;
    for (int i = 0; i < 15; ++i)
    {
        const Cost later = createAndPrepare(instances);
        wall.push_back(later.wallMs);
        cpu.push_back(later.cpuMs);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("first instance:  %8.2f ms wall %8.2f ms cpu\n", first.wallMs, first.cpuMs);
    std::printf("later instances: %8.2f ms wall %8.2f ms cpu (median of %zu; max %.2f ms wall)\n",
                wall[wall.size() / 2], cpu[cpu.size() / 2], wall.size(), wall.back());
    return 0;
}
