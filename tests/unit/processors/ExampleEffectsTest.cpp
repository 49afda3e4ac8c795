// The example effect descriptions of the time effects, read as a user's file
// would be and run through the chain at both ends of their amount range: every
// name they use exists (the library skips unknown names silently), and each
// does what its comment promises.

#include "ProcessorTestRig.h"

#include "PlaybackEngine/DspProcessors/ProcessorChain.h"
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

using namespace processortest;
using tessera::dspprocessors::ProcessorChain;
using tessera::dspprocessors::processorFromHandle;
using tessera::dspprocessors::ProcessorParameterDictionary;
using tessera::playback_view_model::EffectInfo;

namespace
{
constexpr double kRate = 48000.0;

std::unique_ptr<EffectInfo> loadExample(const std::string& file)
{
    pugi::xml_document document;
    const std::string path = std::string(EXAMPLE_EFFECTS_DIR) + "/" + file;
    EXPECT_TRUE(document.load_file(path.c_str())) << path;
    auto effect = EffectInfo::FromXml(document);
    EXPECT_NE(effect, nullptr) << path;
    return effect;
}

// A chain of the example with every amount-controlled setting at one end of
// its range (either end is the setting's own value, whatever its curve).
std::unique_ptr<ProcessorChain> chainAt(const EffectInfo& effect, bool fullAmount, int numChannels)
{
    static const ProcessorParameterDictionary dictionary;
    auto chain = std::make_unique<ProcessorChain>();
    chain->setup(*effect.processors, numChannels, kRate);
    for (size_t p = 0; p < effect.processors->size(); ++p)
        for (const auto& setting : (*effect.processors)[p].parameters)
        {
            const auto& info = dictionary.getParameterInfo((*effect.processors)[p].name, setting.name);
            processorFromHandle(chain->getProcessor(int(p)))
                ->setPropertyValue(0, info.index, fullAmount ? setting.value1 : setting.value0);
        }
    for (int p = 0; p < chain->getNumProcessors(); ++p)
        processorFromHandle(chain->getProcessor(p))->reset();
    return chain;
}

void run(ProcessorChain& chain, Audio& audio, int block = 512)
{
    const ProcessorChain::PropertyChangeList none;
    for (size_t start = 0; start < audio[0].size(); start += size_t(block))
    {
        float* channels[2] = {audio[0].data() + start, audio.size() > 1 ? audio[1].data() + start : nullptr};
        chain.process(channels, int(std::min(size_t(block), audio[0].size() - start)), none);
    }
}

// Amplitude of a steady tone per 480-sample window (10 ms, whole periods of 300 Hz).
std::vector<double> toneEnvelope(const std::vector<float>& y)
{
    std::vector<double> e;
    for (int start = 0; start + 480 <= int(y.size()); start += 480)
        e.push_back(std::sqrt(2.0) * rms(y, start, start + 480));
    return e;
}

const char* const kExamples[] = {"Vocal_Doubler.xml", "Quarter_Note_Delay.xml", "Slow_Rotary.xml", "Fast_Rotary.xml"};
} // namespace

TEST(ExampleEffects, NameOnlyRegisteredProcessorsAndParameters)
{
    const ProcessorParameterDictionary dictionary;
    for (const char* file : kExamples)
    {
        SCOPED_TRACE(file);
        const auto effect = loadExample(file);
        ASSERT_NE(effect, nullptr);
        ASSERT_EQ(effect->processors->size(), 1u);
        for (const auto& processor : *effect->processors)
        {
            for (const auto& setting : processor.parameters)
                EXPECT_GE(dictionary.getParameterInfo(processor.name, setting.name).index, 0)
                    << processor.name << " has no parameter " << setting.name;
            // Each example moves something with the amount.
            EXPECT_TRUE(std::any_of(processor.parameters.begin(), processor.parameters.end(),
                                    [](const auto& s) { return !s.isFixed(); }));
        }
    }
}

// The dry voice comes out one FFT length late at unity; beside it each side
// carries the two copies at their levels and pans (-18 dB, pans -+0.3 at
// amount 0; -8 dB, pans -+0.8 at 100), which beat against the dry voice.
TEST(ExampleEffects, VocalDoublerAddsTheCopiesAtTheirLevels)
{
    const auto effect = loadExample("Vocal_Doubler.xml");
    ASSERT_NE(effect, nullptr);
    struct Case
    {
        bool full;
        double levelDb, pan;
    };
    for (const Case& c : {Case{false, -18.0, 0.3}, Case{true, -8.0, 0.8}})
    {
        SCOPED_TRACE(c.full ? "amount 100" : "amount 0");
        auto chain = chainAt(*effect, c.full, 2);
        EXPECT_EQ(chain->getLatencySamples(), 1024);
        const auto x = sine(int(kRate), 300.0, kRate, 0.3f);
        Audio audio{x, x};
        run(*chain, audio);

        // Two copies at unrelated pitches add by power.
        const double g = std::pow(10.0, c.levelDb / 20.0);
        const double copiesDb = toDb(g * std::hypot(1.0 + c.pan, 1.0 - c.pan));
        for (const auto& channel : audio)
        {
            std::vector<float> copies(channel.size(), 0.0f);
            for (size_t n = 1024; n < channel.size(); ++n)
                copies[n] = channel[n] - x[n - 1024];
            EXPECT_NEAR(toDb(rms(copies, 8192, int(kRate)) / rms(x, 8192, int(kRate))), copiesDb, 1.5);
            const auto e = toneEnvelope(std::vector<float>(channel.begin() + 8192, channel.end()));
            EXPECT_GT(*std::max_element(e.begin(), e.end()) - *std::min_element(e.begin(), e.end()), 0.5 * g * 0.3);
        }
    }
}

TEST(ExampleEffects, QuarterNoteDelayRepeatsOnTheBeat)
{
    const auto effect = loadExample("Quarter_Note_Delay.xml");
    ASSERT_NE(effect, nullptr);
    for (float bpm : {120.0f, 90.0f})
    {
        SCOPED_TRACE(bpm);
        auto chain = chainAt(*effect, true, 2);
        ProcessorChain::PropertyChangeList tempo;
        tempo.appendPropertyChange(0, -1, tessera::dspprocessors::propertyTypeTempo, -1, bpm);
        // A short burst of 1 kHz, in the band the loop keeps.
        Audio audio{std::vector<float>(size_t(3 * kRate), 0.0f), std::vector<float>(size_t(3 * kRate), 0.0f)};
        const auto burst = sine(480, 1000.0, kRate, 0.5f);
        std::copy(burst.begin(), burst.end(), audio[0].begin());
        float* channels[2] = {audio[0].data(), audio[1].data()};
        chain->process(channels, 0, tempo); // a block of 0 samples applies the tempo
        processorFromHandle(chain->getProcessor(0))->reset();
        run(*chain, audio);

        const int beat = int(std::lround(60.0 / bpm * kRate));
        for (int k = 1; k <= 3; ++k)
            EXPECT_GT(peakAbs(audio[0], k * beat, k * beat + 480), 0.02) << "repeat " << k;
        EXPECT_LT(peakAbs(audio[0], 600, beat), 1e-3) << "nothing between the burst and the first beat";
        // Cross-feed carries the echoes to the right from the second beat on.
        EXPECT_LT(peakAbs(audio[1], 0, 2 * beat), 1e-3);
        EXPECT_GT(peakAbs(audio[1], 2 * beat, 2 * beat + 480), 1e-3);
    }
}

TEST(ExampleEffects, RotariesTurnAtTheirSpeeds)
{
    struct Case
    {
        const char* file;
        double turnsPerSecond;
    };
    for (const Case& c : {Case{"Slow_Rotary.xml", 0.8}, Case{"Fast_Rotary.xml", 6.7}})
        for (bool full : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.file << (full ? " at amount 100" : " at amount 0"));
            const auto effect = loadExample(c.file);
            ASSERT_NE(effect, nullptr);
            auto chain = chainAt(*effect, full, 2);
            const auto x = sine(int(5 * kRate), 300.0, kRate, 0.3f);
            Audio audio{x, x};
            run(*chain, audio);
            const auto e = toneEnvelope(audio[0]);
            const std::vector<double> settled(e.begin() + 50, e.end());
            double mean = 0.0;
            for (double v : settled)
                mean += v / double(settled.size());
            int upward = 0;
            for (size_t m = 1; m < settled.size(); ++m)
                upward += settled[m - 1] < mean && settled[m] >= mean;
            const double seconds = double(settled.size()) * 480.0 / kRate;
            EXPECT_NEAR(upward / seconds, c.turnsPerSecond, 0.5);
        }
}
