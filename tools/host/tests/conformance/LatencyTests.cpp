// The latency a plug-in reports is the delay a listener measures through it;
// hosts compensate exactly that much.

#include "Conformance.h"

namespace conformance
{
namespace
{

class Latency : public testing::TestWithParam<std::tuple<Bundle, double>>
{
};

TEST_P(Latency, ReportedLatencyEqualsMeasuredDelay)
{
    const auto& [bundle, rate] = GetParam();
    auto plugin = load(bundle, rate, 512);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(prepare(*plugin, 2, rate, 512));

    // A lone click in silence passes with its timing intact: the delay is where
    // the output's largest sample lands.
    constexpr int clickAt = 3000;
    const int length = int(rate * 0.5);
    juce::AudioBuffer<float> input(2, length);
    input.clear();
    input.setSample(0, clickAt, 0.5f);
    input.setSample(1, clickAt, 0.5f);
    const juce::AudioBuffer<float> output = processInBlocks(*plugin, input, 512);

    // A VST3 plug-in announces a new latency to its host asynchronously, on the
    // message thread; a host runs its loop, so this one does too before asking.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    const int reported = plugin->getLatencySamples();
    int loudest = 0;
    for (int i = 0; i < length; ++i)
        if (std::abs(output.getSample(0, i)) > std::abs(output.getSample(0, loudest)))
            loudest = i;
    ASSERT_GT(std::abs(output.getSample(0, loudest)), 0.05f) << "the click did not come through";
    EXPECT_EQ(loudest - clickAt, reported) << "at " << rate << " Hz";
}

std::string caseName(const testing::TestParamInfo<std::tuple<Bundle, double>>& info)
{
    const Bundle& bundle = std::get<0>(info.param);
    return bundle.plugin + "_" + bundle.format + "_" + std::to_string(int(std::get<1>(info.param)));
}

INSTANTIATE_TEST_SUITE_P(Bundles, Latency,
                         testing::Combine(testing::ValuesIn(allBundles()), testing::Values(44100.0, 48000.0)),
                         caseName);

} // namespace
} // namespace conformance
