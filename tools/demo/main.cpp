// Demonstration of the DSP library: lists the registered processor types with
// their parameters, then runs a chain built from an effect description.

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <cmath>
#include <cstdio>
#include <vector>

using namespace tessera::dspprocessors;

// Each registered processor type is listed by its index, with parameters[k] read as the parameter
// list belonging to processorNames[k].
int main()
{
    ProcessorParameterDictionary dictionary;
    std::printf("Registered processor types:\n");
    for (size_t k = 0; k < dictionary.processorNames.size(); ++k)
    {
        std::printf("  %zu %s\n", k, dictionary.processorNames[k].c_str());
        for (const auto& p : dictionary.parameters[k])
            std::printf("      %-24s %10g .. %-10g default %g flags %d\n", p.name.c_str(), p.minValue, p.maxValue,
                        p.defaultValue, p.flags);
    }

    // The effect holds a single processor named "Null"; its chain is what processes the tone
    // below.
    const char* xml = "<MixerEffect Name=\"Demo\" Id=\"1\"><Processor Name=\"Null\"/></MixerEffect>";
    pugi::xml_document document;
    document.load_string(xml);
    auto effect = tessera::playback_view_model::EffectInfo::FromXml(document);
    if (!effect)
    {
        std::fprintf(stderr, "demo: the built-in effect description did not parse\n");
        return 1;
    }

    ProcessorChain chain;
    // One channel at 48 kHz, matching the one-pointer channel array and the rate used to build the
    // tone.
    chain.setup(*effect->processors, 1, 48000.0);
    std::vector<float> block(4800);
    // 4800 samples are 0.1 s of a full-scale 440 Hz sine, whose RMS would be about 0.7071 if left
    // unchanged.
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = float(std::sin(2.0 * M_PI * 440.0 * double(i) / 48000.0));
    float* channels[] = {block.data()};
    // The block is processed in place, so the energy summed below is that of the chain's output.
    chain.process(channels, int(block.size()), {});

    double energy = 0.0;
    for (float s : block)
        energy += double(s) * s;
    // RMS is sqrt(energy / 4800); latency and processor count come from the chain after setup.
    std::printf("Effect \"%s\": %d processor(s), latency %d samples, output RMS %.4f\n", effect->name.c_str(),
                chain.getNumProcessors(), chain.getLatencySamples(), std::sqrt(energy / double(block.size())));
    return 0;
}
