#pragma once

// A fixed sequence of processors run in place over the same buffers, built in
// one step from a chain description and driven by queued property changes.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <memory>
#include <string>
#include <vector>

namespace tessera::dspprocessors
{

class ProcessorChain
{
  public:
    struct ProcessorParameterData
    {
        std::string name;
        float value0 = 0.0f; // at amount 0 %
        float value1 = 0.0f; // at amount 100 %; equal to value0 for a fixed setting

        bool isFixed() const { return value0 == value1; }
    };

    struct ProcessorData
    {
        std::string name;
        std::vector<ProcessorParameterData> parameters;
    };

    using ChainData = std::vector<ProcessorData>;

    struct PropertyChange
    {
        int samplePosition;
        int processorIndex; // negative: every processor
        int propertyType;
        int propertyIndex;
        float value;
    };

    class PropertyChangeList
    {
      public:
        // Changes must arrive in non-decreasing sample order; one out of order is reported and kept.
        void appendPropertyChange(int samplePos, int processorIndex, int propertyType, int propertyIndex, float value);
        void clear() { changes.clear(); }
        bool empty() const { return changes.empty(); }
        size_t size() const { return changes.size(); }
        void reserve(size_t n) { changes.reserve(n); }

        std::vector<PropertyChange> changes;
    };

    // Sub-block limit: processors are never handed more samples than this.
    static constexpr int maxSubBlockSize = 1024;

    ProcessorChain();
    ~ProcessorChain();
    ProcessorChain(const ProcessorChain&) = delete;
    ProcessorChain& operator=(const ProcessorChain&) = delete;

    // Replaces the processors with new ones built from data. Channel counts other
    // than 1 or 2 and non-positive rates are reported; such a chain builds no
    // processors and passes audio through.
    void setup(const ChainData& data, int numChannels, double sampleRate);

    // Processes one block in place; applies each change at its sample position.
    // Does not allocate.
    void process(float** channels, int numSamples, const PropertyChangeList& changes);

    int getNumProcessors() const;
    ProcessorHandle getProcessor(int index) const;
    // The processor at index, resolved when the chain was built (no registry
    // lookup); null for an index outside the chain.
    ProcessorBase* getProcessorObject(int index) const;
    int getNumChannels() const;
    double getSampleRate() const;

    // Sum of the processors' reported latencies, in samples.
    int getLatencySamples() const;

  private:
    struct impl;
    std::unique_ptr<impl> pimpl;
};

struct EditorProcessorParameterInfo
{
    int index = -1;
    std::string name;
    float minValue = 0.0f;
    float maxValue = 0.0f;
    float defaultValue = 0.0f;
    int flags = 0;
};

// Parameter descriptions of every registered type, harvested once by creating
// and destroying one processor of each. Read-only after construction.
class ProcessorParameterDictionary
{
  public:
    ProcessorParameterDictionary();

    // Exact, case-sensitive lookup; returns `invalid` (index -1) when nothing matches.
    const EditorProcessorParameterInfo& getParameterInfo(const std::string& processorName,
                                                         const std::string& parameterName) const;

    const EditorProcessorParameterInfo invalid{};
    std::vector<std::string> processorNames;
    std::vector<std::vector<EditorProcessorParameterInfo>> parameters;
};

} // namespace tessera::dspprocessors
