/*
 * Builds an ordered list of processors and runs it in place over the caller's buffers. setup
 * destroys the previous processors, then creates each named type, gives it the chain's format,
 * applies its fixed parameter values by case-insensitive name and resets it; the impl keeps the
 * handles and the resolved objects in matching order. process clamps bad input samples, then walks
 * the block in sub-blocks that end at each queued change's sample position or at maxSubBlockSize,
 * so each change takes effect at its own sample. The dictionary creates a throwaway instance of
 * every registered type to record its parameter ranges and defaults.
 */
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"

#include "CoreUtils/Utils/Assert.h"
#include "CoreUtils/Utils/ScopedFlushDenormals.h"
#include "Utils/AsciiCase.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <unordered_map>

namespace tessera::dspprocessors
{

namespace
{
// Input the processors never see: a NaN or an infinity would stay in every
// recursive filter state and phase accumulator for good (some hosts never
// reset a plug-in), and absurd levels overflow the single-precision spectra.
// +100 dBFS is far beyond any real signal, so real audio passes untouched.
constexpr float maxInputMagnitude = 1.0e5f;

// The test is negated so that NaN, which fails every comparison, is caught along with the
// infinities: NaN becomes 0, 2e5 or +inf becomes 1e5, and -inf becomes -1e5, keeping the sign.
void sanitiseInput(float* samples, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const float x = samples[i];
        if (!(std::fabs(x) <= maxInputMagnitude))
            samples[i] = std::isnan(x) ? 0.0f : std::copysign(maxInputMagnitude, x);
    }
}
} // namespace

void ProcessorChain::PropertyChangeList::appendPropertyChange(int samplePos, int processorIndex, int propertyType,
                                                              int propertyIndex, float value)
{
    // This only asserts the order. An out-of-order change is still appended, and process applies
    // it together with the change before it, since its position is already passed.
    TESSERA_ASSERT(changes.size() == 0 || samplePos >= changes.back().samplePosition);
    changes.push_back({samplePos, processorIndex, propertyType, propertyIndex, value});
}

struct ProcessorChain::impl
{
    int numChannels = 0;
    double sampleRate = 48000.0;
    std::vector<ProcessorHandle> processors;
    // The same processors, resolved once when they are created: the audio
    // thread never takes the registry's lock, which another instance may hold
    // while it destroys a processor. The chain owns them, so they stay valid.
    std::vector<ProcessorBase*> resolved;

    void deleteAll()
    {
        // resolved is cleared first, so no entry still points at a processor once deleteProcessor
        // has run on it.
        resolved.clear();
        for (ProcessorHandle handle : processors)
            deleteProcessor(handle);
        processors.clear();
    }

    void apply(const PropertyChange& change)
    {
        // A non-negative index addresses one processor by its position in resolved; an index past
        // the end is dropped without effect.
        if (change.processorIndex >= 0)
        {
            if (size_t(change.processorIndex) < resolved.size())
                resolved[size_t(change.processorIndex)]->setPropertyValue(change.propertyType, change.propertyIndex,
                                                                          change.value);
            return;
        }
        // A negative index sends the same change to every processor, in chain order.
        for (ProcessorBase* p : resolved)
            p->setPropertyValue(change.propertyType, change.propertyIndex, change.value);
    }
};

ProcessorChain::ProcessorChain() : pimpl(std::make_unique<impl>()) {}

ProcessorChain::~ProcessorChain()
{
    pimpl->deleteAll();
}

void ProcessorChain::setup(const ChainData& data, int numChannels, double sampleRate)
{
    TESSERA_ASSERT(numChannels == 1 || numChannels == 2);
    TESSERA_ASSERT(sampleRate > 0.0);

    // The old processors are destroyed even when the new format is rejected, so a failed setup
    // leaves an empty chain that passes audio through.
    pimpl->deleteAll();
    pimpl->numChannels = numChannels;
    pimpl->sampleRate = sampleRate;

    // An unusable format builds nothing, so the chain passes audio through.
    if ((numChannels != 1 && numChannels != 2) || !(sampleRate > 0.0))
        return;

    for (const ProcessorData& processorData : data)
    {
        ProcessorHandle handle = createProcessor(processorData.name.c_str());
        // Unknown type names are skipped, so the processor indices in later changes count only the
        // processors that were actually created.
        if (handle == nullptr)
            continue;

        ProcessorBase* processor = processorFromHandle(handle);
        // maxSubBlockSize is given as each processor's block limit, and it matches the largest
        // sub-block that process ever hands over.
        processor->setFormat(numChannels, numChannels, sampleRate, maxSubBlockSize);

        // Keys are lower-cased, so a description's "wetlevel" matches a parameter named
        // "WetLevel".
        std::unordered_map<std::string, int> indexByName;
        for (int i = 0; i < processor->getNumParameters(); ++i)
        {
            ParameterInfo info{};
            processor->getParameterInfo(i, &info);
            indexByName.emplace(utils::asciiLower(info.name), i); // the first of two equal names wins
        }

        for (const ProcessorParameterData& parameter : processorData.parameters)
        {
            const auto found = indexByName.find(utils::asciiLower(parameter.name));
            if (found == indexByName.end())
                continue;
            // Amount-controlled settings arrive later through the amount macro.
            if (parameter.isFixed())
                processor->setPropertyValue(propertyTypeParameter, found->second, parameter.value0);
        }

        pimpl->processors.push_back(handle);
        pimpl->resolved.push_back(processor);
    }

    // Reset runs only after every processor is built and configured, so each one starts from state
    // that matches its fixed settings.
    for (ProcessorBase* processor : pimpl->resolved)
        processor->reset();
}

void ProcessorChain::process(float** channels, int numSamples, const PropertyChangeList& changeList)
{
    utils::ScopedFlushDenormals flushDenormals;

    const std::vector<PropertyChange>& changes = changeList.changes;
    const int numChannels = std::clamp(pimpl->numChannels, 0, 2);
    float* pointers[2] = {nullptr, nullptr};
    for (int ch = 0; ch < numChannels; ++ch)
        pointers[ch] = channels[ch];
    // With no processors the buffer is left exactly as given; otherwise every channel is sanitised
    // before any processor sees it.
    if (!pimpl->processors.empty())
        for (int ch = 0; ch < numChannels; ++ch)
            if (pointers[ch] != nullptr)
                sanitiseInput(pointers[ch], numSamples);

    int pos = 0;
    size_t next = 0;
    for (;;)
    {
        // Applies every change due at or before pos in list order, including several changes at
        // one position; a change at exactly numSamples is applied before the loop ends.
        while (next < changes.size() && changes[next].samplePosition <= pos)
            pimpl->apply(changes[next++]);

        if (pos >= numSamples)
            break;

        // Example: with numSamples 3000 and one change at 1500, the loop runs 1024 and then 476
        // samples, applies the change, and then runs 1024 and 476.
        const int end = next < changes.size() ? changes[next].samplePosition : numSamples;
        const int n = std::min(std::min(end, numSamples) - pos, maxSubBlockSize);

        for (ProcessorBase* p : pimpl->resolved)
            p->process(pointers, n);

        // Advancing the shared pointers moves every processor on to the next sub-block, because
        // they all work in place on the same buffers.
        for (int ch = 0; ch < numChannels; ++ch)
            pointers[ch] += n;
        pos += n;
    }
}

int ProcessorChain::getNumProcessors() const
{
    return int(pimpl->processors.size());
}

ProcessorHandle ProcessorChain::getProcessor(int index) const
{
    if (index < 0 || size_t(index) >= pimpl->processors.size())
        return nullptr;
    return pimpl->processors[size_t(index)];
}

ProcessorBase* ProcessorChain::getProcessorObject(int index) const
{
    if (index < 0 || size_t(index) >= pimpl->resolved.size())
        return nullptr;
    return pimpl->resolved[size_t(index)];
}

int ProcessorChain::getNumChannels() const
{
    return pimpl->numChannels;
}

double ProcessorChain::getSampleRate() const
{
    return pimpl->sampleRate;
}

int ProcessorChain::getLatencySamples() const
{
    // The processors run in series, so their delays add: two that report 64 and 128 samples give
    // 192.
    int latency = 0;
    for (const ProcessorBase* processor : pimpl->resolved)
    {
        ProcessingInfoStruct info{0, false};
        processor->getProcessingInfo(&info);
        latency += info.latencySamples;
    }
    return latency;
}

ProcessorParameterDictionary::ProcessorParameterDictionary()
{
    const auto& types = processorTypes();
    // parameters and processorNames stay index-aligned, because a type that cannot be created
    // still gets its name and an empty parameter list.
    parameters.resize(types.size());
    for (size_t k = 0; k < types.size(); ++k)
    {
        processorNames.emplace_back(types[k].name);
        ProcessorHandle handle = createProcessor(types[k].name);
        if (handle == nullptr)
            continue;
        ProcessorBase* processor = processorFromHandle(handle);
        for (int i = 0; i < processor->getNumParameters(); ++i)
        {
            ParameterInfo info{};
            processor->getParameterInfo(i, &info);
            // The default is read from the freshly created instance with property type 0, so it is
            // whatever value that instance holds right after construction.
            parameters[k].push_back(
                {i, info.name, info.minValue, info.maxValue, processor->getPropertyValue(0, i), info.flags});
        }
        deleteProcessor(handle);
    }
}

const EditorProcessorParameterInfo&
ProcessorParameterDictionary::getParameterInfo(const std::string& processorName, const std::string& parameterName) const
{
    // Processor names must match exactly; within the matching type, the first parameter with an
    // equal name is returned.
    const auto type = std::find(processorNames.begin(), processorNames.end(), processorName);
    if (type == processorNames.end())
        return invalid;
    for (const EditorProcessorParameterInfo& info : parameters[size_t(type - processorNames.begin())])
        if (info.name == parameterName)
            return info;
    return invalid;
}

} // namespace tessera::dspprocessors
