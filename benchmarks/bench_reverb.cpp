// The velvet-noise FDN reverb on stereo 48 kHz audio in blocks of 512 samples,
// at each line count, with and without the output decorrelators.

#include "PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"
#include "StereoBlockRunner.h"

namespace
{

using tessera::dspprocessors::VfdnReverbProcessor;

void runReverb(benchmark::State& state)
{
    VfdnReverbProcessor processor;
    processor.setFormat(2, 2, benchsupport::stereoSampleRate, 1024);
    processor.setPropertyValue(0, VfdnReverbProcessor::paramQuality, float(state.range(0)));
    processor.setPropertyValue(0, VfdnReverbProcessor::paramVelvetOut, float(state.range(1)));
    processor.reset();
    benchsupport::runStereoBlocks(state, processor);
    state.counters["lines"] = processor.lineCount();
}

} // namespace

// Arguments: "Quality" (1..4 -> 8, 12, 16, 24 lines), "VelvetOut".
BENCHMARK(runReverb)->ArgsProduct({{1, 2, 3, 4}, {0, 1}})->Unit(benchmark::kMicrosecond);
