// The example effect descriptions must parse, name only parameters their
// processors have (a misspelt name would be skipped silently), stay inside the
// ranges, and do something audible at both ends of the amount.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using tessera::dspprocessors::ParameterInfo;
using tessera::dspprocessors::ProcessorBase;
using tessera::dspprocessors::ProcessorChain;
using tessera::playback_view_model::EffectInfo;

namespace
{
struct Example
{
    std::string file;
    std::unique_ptr<EffectInfo> effect;
};

// Returns null when the file cannot be read as XML; otherwise whatever EffectInfo::FromXml makes
// of it, which callers also check against null.
std::unique_ptr<EffectInfo> load(const std::filesystem::path& path)
{
    pugi::xml_document doc;
    if (!doc.load_file(path.c_str()))
        return nullptr;
    return EffectInfo::FromXml(doc);
}

// Index of a parameter by its exact name, or -1.
int parameterIndex(ProcessorBase& p, const std::string& name)
{
    // Scans in index order and compares with std::string equality, so a name listed twice resolves
    // to its lowest index and a near-miss spelling gives -1.
    for (int i = 0; i < p.getNumParameters(); ++i)
    {
        ParameterInfo info{};
        p.getParameterInfo(i, &info);
        if (name == info.name)
            return i;
    }
    return -1;
}

// Two seconds of a decaying tone burst and noise, then two seconds of silence, at 48 kHz.
std::vector<std::vector<float>> testSignal()
{
    // 96000 samples is two seconds at 48 kHz; the buffers are twice that long and the second half
    // is never written, so it stays zero.
    const size_t half = 96000;
    std::vector<std::vector<float>> audio(2, std::vector<float>(2 * half, 0.0f));
    uint32_t state = 1;
    for (size_t i = 0; i < half; ++i)
    {
        // A linear congruential generator with a fixed seed of 1, so every call yields the same
        // samples and both tests are repeatable.
        state = state * 1664525u + 1013904223u;
        // The top 24 bits span 0 to 16777215; dividing by 8388608 maps them to 0 to 2, so after
        // subtracting 1 and scaling the noise lies within ±0.05.
        const float n = 0.05f * (float(state >> 8) / 8388608.0f - 1.0f);
        const float tone = 0.3f * float(std::sin(2.0 * 3.14159265358979 * 220.0 * double(i) / 48000.0));
        audio[0][i] = tone + n;
        // The right channel takes a quieter tone and the negated noise, so the two channels differ
        // and stereo processing has something to act on.
        audio[1][i] = 0.8f * tone - n;
    }
    return audio;
}
} // namespace

TEST(EffectExamples, EveryExampleParsesAndNamesOnlyExistingParametersInRange)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(EXAMPLE_EFFECTS_DIR))
    {
        if (entry.path().extension() != ".xml")
            continue;
        ++count;
        SCOPED_TRACE(entry.path().filename().string());
        const auto effect = load(entry.path());
        ASSERT_NE(effect, nullptr);
        EXPECT_FALSE(effect->name.empty());
        // Asserted rather than expected, because an effect with no processors would pass every
        // per-parameter check vacuously.
        ASSERT_FALSE(effect->processors->empty());
        for (const auto& data : *effect->processors)
        {
            const auto handle = tessera::dspprocessors::createProcessor(data.name.c_str());
            ASSERT_NE(handle, nullptr) << data.name;
            ProcessorBase& p = *tessera::dspprocessors::processorFromHandle(handle);
            for (const auto& setting : data.parameters)
            {
                const int index = parameterIndex(p, setting.name);
                EXPECT_GE(index, 0) << data.name << " has no \"" << setting.name << "\"";
                // The missing name has already been reported above; without this skip,
                // getParameterInfo would be called with index -1.
                if (index < 0)
                    continue;
                ParameterInfo info{};
                p.getParameterInfo(index, &info);
                for (float v : {setting.value0, setting.value1})
                {
                    // Bounds are taken through min and max, so a parameter declared with minValue
                    // above maxValue is still checked against its true span.
                    EXPECT_GE(v, std::min(info.minValue, info.maxValue)) << setting.name;
                    EXPECT_LE(v, std::max(info.minValue, info.maxValue)) << setting.name;
                }
            }
            tessera::dspprocessors::deleteProcessor(handle);
        }
    }
    // A floor on the count, so a wrong or empty directory fails instead of passing with nothing
    // checked.
    EXPECT_GE(count, 4);
}

// Rendered through the library's chain at amount 0 and 100: finite output
// that differs from the input; reverbs ring on after the input stops.
TEST(EffectExamples, OurExamplesRenderAtBothEndsOfTheAmount)
{
    const struct
    {
        const char* file;
        // Marks the effects whose output must keep sounding after the input ends.
        bool tail;
    } examples[] = {
        {"Gentle_Master.xml", false}, {"Loud_Master.xml", false}, {"Small_Room.xml", true}, {"Large_Hall.xml", true}};
    for (const auto& example : examples)
        for (float amount : {0.0f, 1.0f})
        {
            SCOPED_TRACE(std::string(example.file) + ", amount " + std::to_string(amount));
            const auto effect = load(std::filesystem::path(EXAMPLE_EFFECTS_DIR) / example.file);
            ASSERT_NE(effect, nullptr);
            ProcessorChain chain;
            chain.setup(*effect->processors, 2, 48000.0);
            // The amount-controlled settings, as the amount macro would set them at the two ends.
            ProcessorChain::PropertyChangeList changes;
            for (int k = 0; k < chain.getNumProcessors(); ++k)
            {
                ProcessorBase& p = *tessera::dspprocessors::processorFromHandle(chain.getProcessor(k));
                // Processor k of the chain is assumed to match entry k of the effect's list, since
                // setup was built from that list in order.
                for (const auto& setting : (*effect->processors)[size_t(k)].parameters)
                    if (!setting.isFixed())
                        changes.appendPropertyChange(0, k, 0, parameterIndex(p, setting.name),
                                                     amount == 0.0f ? setting.value0 : setting.value1);
            }

            auto audio = testSignal();
            const auto input = audio;
            ProcessorChain::PropertyChangeList none;
            // 192000 samples split into exactly 375 blocks of 512, so no block is partial; the
            // amount settings go only with the first block.
            for (size_t start = 0; start < audio[0].size(); start += 512)
            {
                float* channels[2] = {audio[0].data() + start, audio[1].data() + start};
                chain.process(channels, 512, start == 0 ? changes : none);
            }
            double difference = 0.0, tail = 0.0;
            for (int c = 0; c < 2; ++c)
                for (size_t i = 0; i < audio[0].size(); ++i)
                {
                    ASSERT_TRUE(std::isfinite(audio[size_t(c)][i])) << i;
                    difference += std::abs(audio[size_t(c)][i] - input[size_t(c)][i]);
                    // The window runs from 4800 to 24000 samples after the input stops, that is
                    // 0.1 s to 0.5 s into the silence. Starting at 0.1 s skips the first moments
                    // after the input ends.
                    if (i >= 96000 + 4800 && i < 96000 + 24000)
                        tail += double(audio[size_t(c)][i]) * audio[size_t(c)][i];
                }
            // This is the mean absolute change per sample over both channels, that is 2 × 192000
            // samples.
            EXPECT_GT(difference / double(2 * audio[0].size()), 1e-4);
            if (example.tail)
            {
                // The sum of squares over both channels in the window; a chain that falls silent
                // once the input stops leaves this near zero.
                EXPECT_GT(tail, 1e-3);
            }
        }
}
