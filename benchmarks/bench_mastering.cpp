// The mastering chain on stereo 48 kHz noise in blocks of 512 samples: all
// stages neutral, and busy (AGC, every band compressing and exciting, limiters
// with look-ahead, soft clipper).

#include "PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "StereoBlockRunner.h"

namespace
{

using M = tessera::dspprocessors::MasteringProcessor;

void runMastering(benchmark::State& state)
{
    M processor;
    processor.setFormat(2, 2, benchsupport::stereoSampleRate, 1024);
    if (state.range(0) != 0)
    {
        processor.setPropertyValue(0, M::paramAgcOn, 1.0f);
        for (int b = 0; b < M::numBands; ++b)
        {
            processor.setPropertyValue(0, M::bandParam(b, M::bandRatio), 4.0f);
            processor.setPropertyValue(0, M::bandParam(b, M::bandThreshold), -24.0f);
            processor.setPropertyValue(0, M::bandParam(b, M::bandWidth), 20.0f);
            processor.setPropertyValue(0, M::bandParam(b, M::bandExciterDrive), 50.0f);
            processor.setPropertyValue(0, M::bandParam(b, M::bandExciterMix), 20.0f);
        }
        processor.setPropertyValue(0, M::paramLimitersLookAhead, 3.0f);
        processor.setPropertyValue(0, M::paramClipperSoft, 40.0f);
    }
    processor.reset();
    benchsupport::runStereoBlocks(state, processor);
    state.counters["low_gr_dB"] = processor.getPropertyValue(0, M::paramLowGroup + M::groupGainReduction);
}

} // namespace

// Argument: 0 neutral, 1 busy.
BENCHMARK(runMastering)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
