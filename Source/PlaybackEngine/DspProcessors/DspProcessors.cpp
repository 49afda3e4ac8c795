/*
 * Implements the default behaviour of the processor interface and the registry that creates,
 * validates and destroys processors by type name. ProcessorBase answers with neutral values and
 * only reports non-finite values. Processor stores parameters and tempo, clamps incoming values
 * and notifies subclasses only when a stored value actually changes. The registry keeps a
 * fixed-order list of type entries, which createProcessor searches by name. A mutex-guarded set
 * records every handle it returned, and processorFromHandle and deleteProcessor check handles
 * against that set.
 */
#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "PlaybackEngine/DspProcessors/DeEsserProcessor.h"
#include "PlaybackEngine/DspProcessors/DoublerProcessor.h"
#include "PlaybackEngine/DspProcessors/LoHiCutProcessor.h"
#include "PlaybackEngine/DspProcessors/MasteringProcessor.h"
#include "PlaybackEngine/DspProcessors/NoiseGateProcessor.h"
#include "PlaybackEngine/DspProcessors/ParametricEqBandProcessor.h"
#include "PlaybackEngine/DspProcessors/RotaryProcessor.h"
#include "PlaybackEngine/DspProcessors/SyncDelayProcessor.h"
#include "PlaybackEngine/DspProcessors/TunaloProcessor.h"
#include "PlaybackEngine/DspProcessors/VfdnReverbProcessor.h"

#include "CoreUtils/Utils/Assert.h"
#include "Utils/AsciiCase.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_set>

namespace tessera::dspprocessors
{

namespace
{
// Clamping lets NaN through, and processors turn values into lengths, lags and
// filter designs: a value that is not a number is reported and never stored.
bool isFiniteProperty(int propertyType, int index, float value)
{
    TESSERA_ASSERT_MSG(std::isfinite(value), "dspprocessors: non-finite value for property %d/%d ignored.",
                       propertyType, index);
    // The assert only reports the value; the result returned to the caller still decides whether
    // the value is kept.
    return std::isfinite(value);
}
} // namespace

// ---------------------------------------------------------------- ProcessorBase

float ProcessorBase::getPropertyValue(int, int) const
{
    return 0.0f;
}

void ProcessorBase::setPropertyValue(int propertyType, int index, float value)
{
    // The base class stores nothing, so the only effect here is reporting a non-finite value.
    isFiniteProperty(propertyType, index, value);
}

int ProcessorBase::getNumParameters() const
{
    return 0;
}

void ProcessorBase::getParameterInfo(int, ParameterInfo*) {}

void ProcessorBase::getProcessingInfo(ProcessingInfoStruct* info) const
{
    info->latencySamples = 0;
    info->tempoSynced = false;
}

bool ProcessorBase::setFormat(int, int, double, int)
{
    return true;
}

void ProcessorBase::reset() {}

// ---------------------------------------------------------------- Processor

float Processor::getPropertyValue(int propertyType, int index) const
{
    if (propertyType == propertyTypeTempo)
        return tempo;
    // Out-of-range indices and unknown property types read as 0 rather than failing.
    if (propertyType == propertyTypeParameter && index >= 0 && index < getNumParameters())
        return parameters[size_t(index)].value;
    return 0.0f;
}

void Processor::setPropertyValue(int propertyType, int index, float value)
{
    if (!isFiniteProperty(propertyType, index, value))
        return;

    if (propertyType == propertyTypeTempo)
    {
        // tempoChanged fires only on a real change, so repeating the same tempo costs nothing.
        if (value != tempo)
        {
            tempo = value;
            tempoChanged(value);
        }
        return;
    }

    // Unknown property types and out-of-range indices are silently dropped.
    if (propertyType != propertyTypeParameter || index < 0 || index >= getNumParameters())
        return;

    Parameter& parameter = parameters[size_t(index)];
    // Ordering the bounds first keeps the clamp correct even if a parameter lists its maximum
    // below its minimum. With a range of 0..200, a value of 250 is stored as 200.
    const float lo = std::min(parameter.minValue, parameter.maxValue);
    const float hi = std::max(parameter.minValue, parameter.maxValue);
    const float clamped = value > hi ? hi : (value < lo ? lo : value);
    // Comparing after clamping means that setting 250 and then 300 on a 0..200 range notifies only
    // once.
    if (clamped != parameter.value)
    {
        parameter.value = clamped;
        parameterChanged(index, clamped);
    }
}

int Processor::getNumParameters() const
{
    return int(parameters.size());
}

void Processor::getParameterInfo(int index, ParameterInfo* info)
{
    if (index < 0 || index >= getNumParameters())
        return;
    const Parameter& parameter = parameters[size_t(index)];
    // strncpy leaves no terminator when the name fills the buffer, so the last byte is forced to
    // zero. Names of 32 characters or more are therefore cut to 31.
    std::strncpy(info->name, parameter.name.c_str(), sizeof(info->name));
    info->name[sizeof(info->name) - 1] = '\0';
    info->minValue = parameter.minValue;
    info->maxValue = parameter.maxValue;
    info->flags = parameter.flags;
}

bool Processor::setFormat(int numInputChannels_, int numOutputChannels_, double sampleRate_, int maxBlockSize_)
{
    numInputChannels = numInputChannels_;
    numOutputChannels = numOutputChannels_;
    sampleRate = sampleRate_;
    // This divides by the rate, so subclasses validate the format before calling it, as the
    // doubler does.
    samplePeriod = 1.0 / sampleRate_;
    maxBlockSize = maxBlockSize_;
    return true;
}

void Processor::parameterChanged(int, float) {}

void Processor::tempoChanged(float) {}

// ---------------------------------------------------------------- NullProcessor

void NullProcessor::process(float**, int) {}

// ---------------------------------------------------------------- Registry

namespace
{
// A function-local static is built on first use, which avoids depending on static initialisation
// order across files.
std::unordered_set<ProcessorHandle>& processorsCreated()
{
    static std::unordered_set<ProcessorHandle> handles;
    return handles;
}

std::mutex& processorsCreatedLock()
{
    static std::mutex lock;
    return lock;
}

bool namesEqualIgnoringCase(const char* a, const char* b)
{
    // Different lengths are rejected before any characters are compared.
    const size_t length = std::strlen(a);
    if (length != std::strlen(b))
        return false;
    for (size_t i = 0; i < length; ++i)
        if (utils::asciiLower(a[i]) != utils::asciiLower(b[i]))
            return false;
    return true;
}
} // namespace

namespace
{
std::vector<ProcessorTypeEntry>& mutableProcessorTypes()
{
    // Positions are fixed: presets and the plug-in layer rely on this order.
    static std::vector<ProcessorTypeEntry> _processorTypes = {
        ProcessorTypeEntry::createEntry<NullProcessor>(),
        ProcessorTypeEntry::createEntry<SyncDelayProcessor>(),
        ProcessorTypeEntry::createEntry<LoHiCutProcessor>(),
        ProcessorTypeEntry::createEntry<ParametricEqBandProcessor>(),
        ProcessorTypeEntry::createEntry<NoiseGateProcessor>(),
        ProcessorTypeEntry::createEntry<DoublerProcessor>(),
        ProcessorTypeEntry::createEntry<VfdnReverbProcessor>(),
        ProcessorTypeEntry::createEntry<CompressorProcessor>(),
        ProcessorTypeEntry::createEntry<RotaryProcessor>(),
        ProcessorTypeEntry::createEntry<DeEsserProcessor>(),
        ProcessorTypeEntry::createEntry<TunaloProcessor>(),
        ProcessorTypeEntry::createEntry<MasteringProcessor>(),
    };
    return _processorTypes;
}
} // namespace

const std::vector<ProcessorTypeEntry>& processorTypes()
{
    return mutableProcessorTypes();
}

void registerProcessorType(ProcessorTypeEntry entry)
{
    // Appending may reallocate the vector, so references or iterators previously obtained from
    // processorTypes() must not be kept across this call.
    mutableProcessorTypes().push_back(std::move(entry));
}

ProcessorHandle createProcessor(const char* typeName)
{
    if (typeName == nullptr)
        return nullptr;

    // Entries are searched in order and the first name that matches wins, so a registered type
    // with a built-in's name is never reached.
    for (const ProcessorTypeEntry& entry : processorTypes())
    {
        if (!namesEqualIgnoringCase(entry.name, typeName))
            continue;

        // The factory runs outside the lock; only recording the handle is serialised.
        ProcessorBase* processor = entry.create();
        if (processor == nullptr)
            return nullptr;

        std::lock_guard<std::mutex> guard(processorsCreatedLock());
        processorsCreated().insert(processor);
        return processor;
    }
    return nullptr;
}

ProcessorBase* processorFromHandle(ProcessorHandle handle)
{
    // The lookup is made under the same lock as insertion and deletion, so a handle cannot be
    // half-registered while it is checked.
    std::lock_guard<std::mutex> guard(processorsCreatedLock());
    const auto& processorsCreated = ::tessera::dspprocessors::processorsCreated();
    TESSERA_ASSERT_MSG(processorsCreated.find(handle) != processorsCreated.end(),
                       "dspprocessors: accessing a processor handle not created by dspprocessors.");
    // A foreign or already deleted handle must not be used as an object.
    if (processorsCreated.find(handle) == processorsCreated.end())
        return nullptr;
    return static_cast<ProcessorBase*>(handle);
}

void deleteProcessor(ProcessorHandle handle)
{
    // Null is returned before the lock is taken and is not reported as foreign.
    if (handle == nullptr)
        return;

    std::lock_guard<std::mutex> guard(processorsCreatedLock());
    auto& processorsCreated = ::tessera::dspprocessors::processorsCreated();
    const auto found = processorsCreated.find(handle);
    TESSERA_ASSERT_MSG(found != processorsCreated.end(),
                       "dspprocessors: trying to delete a processor not created by dspprocessors.");
    // Only objects the registry created are destroyed through it.
    if (found == processorsCreated.end())
        return;
    // The handle is erased before the object is destroyed, both under the lock, so later lookups
    // of the freed address fail.
    processorsCreated.erase(found);
    delete static_cast<ProcessorBase*>(handle);
}

} // namespace tessera::dspprocessors
