// Every registered processor driven through its parameter interface with
// arbitrary values (NaN and infinities among them), formats, block sizes and
// finite audio. A format a processor accepts must be one it can work with, and
// finite input must give finite output and finite parameter values.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace tessera::dspprocessors;

namespace
{
constexpr double commonRates[] = {8000.0, 11025.0, 16000.0, 22050.0, 44100.0, 48000.0, 96000.0, 192000.0, 768000.0};
constexpr int maxOperations = 48;
// Samples processed per input at most: enough for a few pitch analyses, few
// enough to keep the fuzzer exploring rather than computing.
constexpr int sampleBudget = 1 << 14;

void requireFiniteParameters(const ProcessorBase& processor)
{
    for (int i = 0; i < processor.getNumParameters(); ++i)
        if (!std::isfinite(processor.getPropertyValue(propertyTypeParameter, i)))
            __builtin_trap();
}

void run(ProcessorBase& processor, FuzzedDataProvider& in)
{
    const int channels = in.ConsumeIntegralInRange(1, 2);
    const double rate = in.ConsumeBool() ? in.PickValueInArray(commonRates) : in.ConsumeFloatingPoint<double>();
    const int maxBlockSize = in.ConsumeIntegralInRange(1, 8192);
    if (!processor.setFormat(channels, channels, rate, maxBlockSize))
        return;
    // The null processor does nothing and takes any format; the others derive
    // lengths and filters from the rate.
    if (processor.getNumParameters() > 0 && !isSupportedSampleRate(rate))
        __builtin_trap();
    processor.reset();

    std::vector<std::vector<float>> audio(size_t(channels), std::vector<float>(size_t(maxBlockSize), 0.0f));
    float* pointers[2] = {audio[0].data(), audio[size_t(channels - 1)].data()};
    int samplesLeft = sampleBudget;
    for (int operation = 0; operation < maxOperations && samplesLeft > 0 && in.remaining_bytes() > 0; ++operation)
    {
        switch (in.ConsumeIntegralInRange(0, 4))
        {
        case 0:
        {
            const int index = in.ConsumeIntegralInRange(-1, processor.getNumParameters());
            processor.setPropertyValue(propertyTypeParameter, index, in.ConsumeFloatingPoint<float>());
            break;
        }
        case 1:
        {
            // Within the parameter's range, where the interesting settings are.
            const int index = in.ConsumeIntegralInRange(0, std::max(processor.getNumParameters() - 1, 0));
            ParameterInfo info{};
            processor.getParameterInfo(index, &info);
            const float lo = std::min(info.minValue, info.maxValue), hi = std::max(info.minValue, info.maxValue);
            processor.setPropertyValue(propertyTypeParameter, index, in.ConsumeFloatingPointInRange(lo, hi));
            break;
        }
        case 2: processor.setPropertyValue(propertyTypeTempo, 0, in.ConsumeFloatingPoint<float>()); break;
        case 3: processor.reset(); break;
        default:
        {
            const int numSamples = std::min(in.ConsumeIntegralInRange(1, maxBlockSize), samplesLeft);
            samplesLeft -= numSamples;
            // Up to +18 dBFS: loud, but what a processor must still survive.
            const float gain = float(in.ConsumeIntegralInRange(1, 8)) / 32768.0f;
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    audio[size_t(c)][size_t(i)] = float(in.ConsumeIntegral<int16_t>()) * gain;
            processor.process(pointers, numSamples);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < numSamples; ++i)
                    if (!std::isfinite(audio[size_t(c)][size_t(i)]))
                        __builtin_trap();
            ProcessingInfoStruct processing{};
            processor.getProcessingInfo(&processing);
            if (processing.latencySamples < 0)
                __builtin_trap();
            break;
        }
        }
        requireFiniteParameters(processor);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::vector<ProcessorTypeEntry>& types = processorTypes();
    const ProcessorTypeEntry& type = types[in.ConsumeIntegralInRange<size_t>(0, types.size() - 1)];
    const ProcessorHandle handle = createProcessor(type.name);
    if (ProcessorBase* processor = processorFromHandle(handle))
        run(*processor, in);
    deleteProcessor(handle);
    return 0;
}
