// What a VST3 host reads from the edit controller of each built bundle: choice
// parameters are lists whose steps carry their labels, so hosts offer them as
// drop-downs; numeric parameters, bypass and the program list stay as the
// framework makes them.

#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace
{

using namespace Steinberg;
using namespace Steinberg::Vst;
using vst3host::toUtf16;
using vst3host::toUtf8;

struct Choice
{
    std::string title;
    std::vector<std::string> labels;
};

struct Plugin
{
    std::string name;
    std::string bundle;
    std::vector<Choice> choices; // the first is "Preset"
};

const std::vector<std::string> tunaloPresets{"432 Hz",     "All-rounder", "Defective Robot", "Female Voice",
                                             "Male Voice", "Modern Pop",  "Outatune",        "Pitch-Hop"};
const std::vector<std::string> sibiloPresets{"Female Voice", "Harshness",    "Male Voice",
                                             "Sibilance",    "Steel Guitar", "Strings Rosin"};

const std::vector<Plugin>& plugins()
{
    static const std::vector<Plugin> all{
        {"Tunalo",
         VANTOR_TUNALO_VST3,
         {{"Preset", tunaloPresets},
          {"Scale", {"Chr.", "C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"}},
          {"Quality", {"Maj", "Min", "Aug", "Dim", "Dor", "Phr", "Lyd", "Mix", "Loc", "Pen", "Mm"}}}},
        {"Sibilo", VANTOR_SIBILO_VST3, {{"Preset", sibiloPresets}}},
    };
    return all;
}

void PrintTo(const Plugin& plugin, std::ostream* out)
{
    *out << plugin.name;
}

std::string pluginName(const testing::TestParamInfo<Plugin>& info)
{
    return info.param.name;
}

class Vst3Parameters : public testing::TestWithParam<Plugin>
{
  protected:
    void SetUp() override
    {
        std::string error;
        module = vst3host::Vst3Module::load(GetParam().bundle, error);
        ASSERT_NE(module, nullptr) << error;
        instance = vst3host::Vst3Instance::create(*module, error);
        ASSERT_NE(instance, nullptr) << error;

        IEditController& controller = instance->controller();
        for (int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            ParameterInfo info{};
            ASSERT_EQ(controller.getParameterInfo(i, info), kResultOk) << "parameter " << i;
            infos.push_back(info);
        }
        // The controller learns the parameters from the component over the
        // connection; none means the two never found each other.
        ASSERT_FALSE(infos.empty()) << "the edit controller has no parameters";
    }

    void TearDown() override
    {
        instance.reset();
        module.reset();
    }

    const ParameterInfo* find(const std::string& title) const
    {
        for (const ParameterInfo& info : infos)
            if (toUtf8(info.title) == title)
                return &info;
        return nullptr;
    }

    std::string text(ParamID id, ParamValue normalised) const
    {
        String128 result{};
        if (instance->controller().getParamStringByValue(id, normalised, result) != kResultOk)
            return "<no text>";
        return toUtf8(result);
    }

    std::unique_ptr<vst3host::Vst3Module> module;
    std::unique_ptr<vst3host::Vst3Instance> instance;
    std::vector<ParameterInfo> infos;
};

TEST_P(Vst3Parameters, ChoicesAreListsWhoseStepsShowTheirLabels)
{
    for (const Choice& choice : GetParam().choices)
    {
        SCOPED_TRACE(choice.title);
        const ParameterInfo* info = find(choice.title);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->flags & ParameterInfo::kIsList);
        EXPECT_TRUE(info->flags & ParameterInfo::kCanAutomate);
        ASSERT_EQ(info->stepCount, int32(choice.labels.size()) - 1);

        for (size_t step = 0; step < choice.labels.size(); ++step)
        {
            const ParamValue normalised = ParamValue(step) / ParamValue(info->stepCount);
            EXPECT_EQ(text(info->id, normalised), choice.labels[step]) << "step " << step;

            // A host that shows the list also sets an entry by its label.
            std::u16string label = toUtf16(choice.labels[step]);
            ParamValue parsed = -1.0;
            EXPECT_EQ(
                instance->controller().getParamValueByString(info->id, reinterpret_cast<TChar*>(label.data()), parsed),
                kResultOk)
                << choice.labels[step];
            EXPECT_NEAR(parsed, normalised, 1.0e-6) << choice.labels[step];
        }
    }
}

// Only the choices are lists: a list flag on a numeric parameter would make a
// host offer a drop-down of every step of it.
TEST_P(Vst3Parameters, OnlyTheChoicesAreLists)
{
    std::set<std::string> expected;
    for (const Choice& choice : GetParam().choices)
        expected.insert(choice.title);
    std::set<std::string> lists;
    for (const ParameterInfo& info : infos)
        if (info.flags & ParameterInfo::kIsList)
            lists.insert(toUtf8(info.title));
    EXPECT_EQ(lists, expected);

    const ParameterInfo* amount = find("Amount");
    ASSERT_NE(amount, nullptr);
    EXPECT_EQ(amount->flags, ParameterInfo::kCanAutomate);
    EXPECT_EQ(amount->stepCount, 0);

    const ParameterInfo* bypass = find("Bypass");
    ASSERT_NE(bypass, nullptr);
    EXPECT_EQ(bypass->flags, ParameterInfo::kCanAutomate | ParameterInfo::kIsBypass);
    EXPECT_EQ(bypass->stepCount, 1);
}

// The host's program list: the framework's program-change parameter, unchanged,
// names the same presets in the same order as "Preset".
TEST_P(Vst3Parameters, ProgramChangeNamesThePresets)
{
    const ParameterInfo* program = nullptr;
    for (const ParameterInfo& info : infos)
        if (info.flags & ParameterInfo::kIsProgramChange)
        {
            EXPECT_EQ(program, nullptr) << "more than one program-change parameter";
            program = &info;
        }
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(program->flags, ParameterInfo::kIsProgramChange | ParameterInfo::kCanAutomate);

    const std::vector<std::string>& presets = GetParam().choices.front().labels;
    ASSERT_EQ(program->stepCount, int32(presets.size()) - 1);
    for (size_t step = 0; step < presets.size(); ++step)
        EXPECT_EQ(text(program->id, ParamValue(step) / ParamValue(program->stepCount)), presets[step])
            << "program " << step;
}

INSTANTIATE_TEST_SUITE_P(Bundles, Vst3Parameters, testing::ValuesIn(plugins()), pluginName);

} // namespace
