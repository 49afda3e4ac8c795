/*
 * Declares two processors that exist only for tests and are registered by name after the built-in
 * types. GainProcessor scales each input channel by its first parameter. RecorderProcessor turns
 * each callback into a line of text, so tests can check when the base class calls it and with
 * which values. Each constructor appends entries to the inherited parameters table, each entry
 * giving a name, a minimum, a maximum, a default and flags.
 */
#pragma once

// Processors defined only for tests, registered after the built-in types.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"

#include <string>
#include <vector>

namespace coretest
{

// Multiplies every channel by "Gain".
class GainProcessor : public tessera::dspprocessors::Processor
{
  public:
    // The name that tests pass to createProcessor to get this type.
    static constexpr const char* typeName = "TestGain";
    GainProcessor()
    {
        parameters.push_back({"Gain", 0.0f, 4.0f, 1.0f, 0});
        parameters.push_back({"Other", 0.0f, 10.0f, 5.0f, 2});
    }
    void process(float** channels, int numSamples) override
    {
        // Only numInputChannels channels are touched, each sample of the block being multiplied by
        // the current Gain value.
        for (int ch = 0; ch < numInputChannels; ++ch)
            for (int i = 0; i < numSamples; ++i)
                channels[ch][i] *= parameters[0].value;
    }
};

// Records every call it receives, in order, as text.
class RecorderProcessor : public tessera::dspprocessors::Processor
{
  public:
    static constexpr const char* typeName = "TestRecorder";
    RecorderProcessor()
    {
        parameters.push_back({"Attack", 0.0f, 100.0f, 50.0f, 0});
        parameters.push_back({"Range", 10.0f, 2.0f, 5.0f, 0}); // reversed ends
        parameters.push_back({"attack", 0.0f, 1.0f, 0.0f, 0}); // collides with "Attack" ignoring case
        // Longer than the 31 bytes a ParameterInfo name can hold, so that truncation can be
        // checked.
        parameters.push_back({std::string(40, 'n'), 0.0f, 1.0f, 0.0f, 129});
        // Gives log and blockSizes room for 4096 entries up front.
        log.reserve(4096);
        blockSizes.reserve(4096);
    }
    bool setFormat(int in, int out, double rate, int maxBlock) override
    {
        log.push_back("setFormat " + std::to_string(in) + " " + std::to_string(out) + " " + std::to_string(int(rate)) +
                      " " + std::to_string(maxBlock));
        // Logs first, then lets the base class apply the format, so the result returned is the
        // base class's.
        return Processor::setFormat(in, out, rate, maxBlock);
    }
    void reset() override { log.push_back("reset"); }
    void parameterChanged(int index, float value) override
    {
        log.push_back("parameterChanged " + std::to_string(index) + " " + std::to_string(value));
    }
    void tempoChanged(float bpm) override { log.push_back("tempoChanged " + std::to_string(bpm)); }
    void process(float** channels, int numSamples) override
    {
        blockSizes.push_back(numSamples);
        // Reads channels[0][0] only when the block is not empty, and notes whether the host passed
        // a null second channel pointer.
        firstSampleSeen.push_back(numSamples > 0 ? channels[0][0] : 0.0f);
        secondChannelNull = channels[1] == nullptr;
    }

    std::vector<std::string> log;
    std::vector<int> blockSizes;
    std::vector<float> firstSampleSeen;
    bool secondChannelNull = false;
};

// Registers the test types once per test program.
void registerTestProcessors();

} // namespace coretest
