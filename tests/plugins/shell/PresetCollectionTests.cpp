/*
 * Tests collectPresets, which turns a list of embedded resources into sorted preset names and a
 * map from name to text. A resource counts only if its name ends in "_xml" and its text parses to
 * a MixerEffect root with a Name. Repeated names are all listed but map to the first text. indexOf
 * finds a name by exact match or returns 0.
 */
#include "common/PresetCollection.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace
{
using Vantor::collectPresets;
using Vantor::EmbeddedResource;

std::string effect(const std::string& name, const std::string& id = "1")
{
    return "<?xml version=\"1.0\"?>\r\n<MixerEffect Name=\"" + name + "\" Id=\"" + id + "\"/>\r\n";
}

struct Resources
{
    // A deque keeps the strings at fixed addresses when more are pushed at the back, so the c_str
    // pointers stored in list stay valid; a growing vector could move them.
    std::deque<std::string> texts; // stable addresses
    std::vector<EmbeddedResource> list;

    // Stored like embedded data: the text and a terminating NUL.
    void add(const std::string& name, const std::string& text)
    {
        texts.push_back(text);
        // The size counts the terminating NUL, as embedded data would.
        list.push_back({name, texts.back().c_str(), int(texts.back().size() + 1)});
    }
};

TEST(PresetCollection, ListsEveryParsablePresetSortedIgnoringCase)
{
    Resources r;
    r.add("b_xml", effect("beta"));
    r.add("a_xml", effect("Alpha"));
    r.add("c_xml", effect("gamma"));
    r.add("Delta_xml", effect("Delta"));
    const auto presets = collectPresets(r.list);
    EXPECT_EQ(presets.names, (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
    EXPECT_EQ(presets.textByName.size(), 4u);
    EXPECT_EQ(presets.textByName.at("beta"), effect("beta"));
}

TEST(PresetCollection, SkipsResourcesThatAreNotUsablePresets)
{
    Resources r;
    r.add("good_xml", effect("Good"));
    r.add("broken_xml", "<?xml version=\"1.0\"?><MixerEffect Name=\"Broken\" Id=\"1\">");
    r.add("nameless_xml", "<MixerEffect Id=\"1\"/>");
    r.add("other_root_xml", "<Effect Name=\"Other\" Id=\"1\"/>");
    r.add("font_otf", effect("Not a preset"));
    r.add("xml", effect("No underscore"));
    r.add("empty_xml", "");
    const auto presets = collectPresets(r.list);
    EXPECT_EQ(presets.names, (std::vector<std::string>{"Good"}));
}

TEST(PresetCollection, KeepsRepeatedNamesButTheFirstText)
{
    Resources r;
    r.add("first_xml", effect("Twin", "1"));
    r.add("second_xml", effect("Twin", "2"));
    const auto presets = collectPresets(r.list);
    EXPECT_EQ(presets.names, (std::vector<std::string>{"Twin", "Twin"}));
    ASSERT_EQ(presets.textByName.size(), 1u);
    EXPECT_EQ(presets.textByName.at("Twin"), effect("Twin", "1"));
}

TEST(PresetCollection, ReadsTextUpToTheFirstNul)
{
    // The size covers the NUL and the garbage after it, so the text must stop at the first NUL.
    const std::string text = effect("Cut") + std::string(1, '\0') + "<garbage";
    const std::vector<EmbeddedResource> list{{"cut_xml", text.data(), int(text.size())}};
    const auto presets = collectPresets(list);
    ASSERT_EQ(presets.names, (std::vector<std::string>{"Cut"}));
    EXPECT_EQ(presets.textByName.at("Cut"), effect("Cut"));
}

TEST(PresetCollection, DefaultIsFoundByExactNameOrFallsBackToTheFirst)
{
    Resources r;
    r.add("a_xml", effect("Alpha"));
    r.add("b_xml", effect("Beta"));
    r.add("c_xml", effect("Gamma"));
    const auto presets = collectPresets(r.list);
    const struct
    {
        std::string name;
        int index;
    } cases[] = {{"Alpha", 0}, {"Gamma", 2}, {"gamma", 0}, {"Missing", 0}, {"", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(presets.indexOf(c.name), c.index) << c.name;
}
} // namespace
