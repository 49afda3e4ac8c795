#pragma once

// The processor interface and the registry that creates processors by type name.
//
// Every effect is a processor: created by name, given a channel format and
// sample rate, driven through numbered parameters plus the host tempo, and
// asked to process blocks in place. Handles are the processors' addresses; the
// registry remembers which ones it created so that foreign handles are caught.

#include <functional>
#include <string>
#include <vector>

namespace tessera::dspprocessors
{

using ProcessorHandle = void*;

enum PropertyType
{
    propertyTypeParameter = 0,
    propertyTypeTempo = 1,
};

// Parameter flag bits. Only the curve bits (logarithmic, squared, cubed,
// fourth power) change behaviour, and only in the amount macro.
enum ParameterFlags
{
    flagDescriptive = 1,
    flagLogarithmic = 2,
    flagSquared = 4,
    flagCubed = 8,
    flagFourthPower = 16,
    flagSwitch = 32,
    flagMeter = 128,
};

// Highest sample rate a processor accepts in setFormat (Hz). Lengths and lags
// are sample counts computed from the rate; far beyond any real device they
// overflow the integers that hold them or size buffers of gigabytes.
inline constexpr double maxSampleRate = 768000.0;

// True for a rate a processor can work with: finite, above 0, at most maxSampleRate.
inline bool isSupportedSampleRate(double rate)
{
    return rate > 0.0 && rate <= maxSampleRate;
}

struct ParameterInfo
{
    char name[32];
    float minValue;
    float maxValue;
    int flags;
};

struct ProcessingInfoStruct
{
    int latencySamples;
    bool tempoSynced;
};

class ProcessorBase
{
  public:
    virtual ~ProcessorBase() = default;
    virtual float getPropertyValue(int propertyType, int index) const;
    virtual void setPropertyValue(int propertyType, int index, float value);
    virtual int getNumParameters() const;
    virtual void getParameterInfo(int index, ParameterInfo* info);
    virtual void getProcessingInfo(ProcessingInfoStruct* info) const;
    virtual bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize);
    virtual void reset();
    virtual void process(float** channels, int numSamples) = 0;
};

class Processor : public ProcessorBase
{
  public:
    struct Parameter
    {
        std::string name;
        float minValue;
        float maxValue;
        float value;
        int flags;
    };

    float getPropertyValue(int propertyType, int index) const override;
    void setPropertyValue(int propertyType, int index, float value) override;
    int getNumParameters() const override;
    void getParameterInfo(int index, ParameterInfo* info) override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;

    virtual void parameterChanged(int index, float value);
    virtual void tempoChanged(float bpm);

  protected:
    std::vector<Parameter> parameters;
    int numInputChannels = 2;
    int numOutputChannels = 2;
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    int maxBlockSize = 512;
    float tempo = 120.0f;
};

class NullProcessor : public ProcessorBase
{
  public:
    static constexpr const char* typeName = "Null";
    ~NullProcessor() override = default;
    void process(float** channels, int numSamples) override;
};

struct ProcessorTypeEntry
{
    const char* name;
    std::function<ProcessorBase*()> create;

    // The entry for T: T::typeName and a factory that constructs a new T.
    template <typename T> static ProcessorTypeEntry createEntry()
    {
        return {T::typeName, [] { return static_cast<ProcessorBase*>(new T()); }};
    }
};

// The registered types, in their fixed order (the plug-in layer enumerates them by position).
const std::vector<ProcessorTypeEntry>& processorTypes();

// Appends a type after the built-in ones, which keep their positions. For
// programs that bring processors of their own (tests among them). Not
// thread-safe: call before any other thread uses the registry.
void registerProcessorType(ProcessorTypeEntry entry);

// Creates a processor by type name (ASCII case-insensitive, whole name); null when no type matches.
ProcessorHandle createProcessor(const char* typeName);

// Validates a handle and converts it back; a handle the registry did not create is reported.
ProcessorBase* processorFromHandle(ProcessorHandle handle);

// Destroys a processor created by createProcessor; null is ignored, foreign handles are reported and left alone.
void deleteProcessor(ProcessorHandle handle);

} // namespace tessera::dspprocessors
