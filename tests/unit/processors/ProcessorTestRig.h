#pragma once

// Processors of the library created through the registry and set up the way
// the chain sets them up, plus block-wise processing of whole buffers.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "TestSignals.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace processortest
{

using namespace testsignals;
using tessera::dspprocessors::ProcessorBase;
using tessera::dspprocessors::ProcessorHandle;

// Owns a processor created by the registry: setFormat, settings, reset (the chain's order).
class Owned
{
  public:
    Owned(const char* typeName, int numChannels, double sampleRate,
          const std::vector<std::pair<int, float>>& settings = {}, int maxBlockSize = 1024)
        : handle(tessera::dspprocessors::createProcessor(typeName))
    {
        if (ProcessorBase* p = get())
        {
            formatAccepted = p->setFormat(numChannels, numChannels, sampleRate, maxBlockSize);
            for (const auto& [index, value] : settings)
                p->setPropertyValue(0, index, value);
            p->reset();
        }
    }
    ~Owned() { tessera::dspprocessors::deleteProcessor(handle); }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;

    ProcessorBase* get() const { return static_cast<ProcessorBase*>(handle); }
    ProcessorBase* operator->() const { return get(); }
    void set(int index, float value) const { get()->setPropertyValue(0, index, value); }
    float value(int index) const { return get()->getPropertyValue(0, index); }
    int latency() const
    {
        tessera::dspprocessors::ProcessingInfoStruct info{-1, true};
        get()->getProcessingInfo(&info);
        return info.latencySamples;
    }

    bool formatAccepted = false;

  private:
    ProcessorHandle handle;
};

// Processes the buffers in place in consecutive blocks of blockSize samples.
inline void processInBlocks(ProcessorBase& processor, Audio& audio, int blockSize, int start = 0, int end = -1)
{
    const int total = end < 0 ? static_cast<int>(audio[0].size()) : end;
    for (int pos = start; pos < total; pos += blockSize)
    {
        const int n = std::min(blockSize, total - pos);
        float* channels[2] = {nullptr, nullptr};
        for (size_t c = 0; c < audio.size() && c < 2; ++c)
            channels[c] = audio[c].data() + pos;
        processor.process(channels, n);
    }
}

inline double peakAbs(const std::vector<float>& x, int start, int end)
{
    double peak = 0.0;
    for (int i = start; i < end; ++i)
        peak = std::max(peak, static_cast<double>(std::fabs(x[size_t(i)])));
    return peak;
}

inline double rms(const std::vector<float>& x, int start, int end)
{
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += double(x[size_t(i)]) * double(x[size_t(i)]);
    return std::sqrt(sum / std::max(1, end - start));
}

// Largest sample-to-sample difference: a click shows up as a jump far above a smooth signal's.
inline double largestStep(const std::vector<float>& x, int start, int end)
{
    double step = 0.0;
    for (int i = std::max(start, 1); i < end; ++i)
        step = std::max(step, static_cast<double>(std::fabs(x[size_t(i)] - x[size_t(i - 1)])));
    return step;
}

} // namespace processortest
