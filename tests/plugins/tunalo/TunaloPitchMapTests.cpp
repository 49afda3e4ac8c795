/*
 * Checks how the Scale and Quality choices pick the note switches, named "Note" plus a pitch-class
 * name, that the plugin writes into the current effect's chain data and into the running pitch
 * processor. allowedInChainData reads the stored parameter list of the first processor.
 * allowedInProcessor asks the live chain through chainParameter. selectKey sets both choices by
 * looking up their names. A new key reaches the processor only at the start of the next block, so
 * the tests run a block before reading it. Further tests check that the map survives preset
 * changes and a rebuild at a new rate, and that the editor and audio threads can write at once
 * without duplicating switches.
 */
#include "PluginTestSupport.h"

#include "tunalo/PluginProcessor.h"
#include "tunalo/Scales.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace
{
using namespace plugintest;
using Vantor::Tunalo::PluginProcessor;

// Index e of the array returned by allowedPitchClasses is read as noteNames[e], so this order,
// starting at C, must match it.
const char* const noteNames[] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// The note switches as the current effect's chain data carries them.
std::set<std::string> allowedInChainData(const PluginProcessor& plugin)
{
    std::set<std::string> allowed;
    // rfind with position 0 is a prefix test; substr(4) strips "Note", so "NoteBb" yields "Bb".
    // Each switch must have value0 equal to value1, so Amount can never move the note map.
    for (const auto& setting : plugin.getCurrentEffect().processors->front().parameters)
        if (setting.name.rfind("Note", 0) == 0 && setting.value0 != 0.0f)
        {
            EXPECT_EQ(setting.value0, setting.value1) << setting.name;
            allowed.insert(setting.name.substr(4));
        }
    return allowed;
}

// The note switches as the running pitch processor holds them.
std::set<std::string> allowedInProcessor(const PluginProcessor& plugin)
{
    std::set<std::string> allowed;
    for (const char* note : noteNames)
    {
        // A missing switch fails the expectation below and, through value_or(0), counts as not
        // allowed.
        const std::optional<float> value = chainParameter(plugin, 0, std::string("Note") + note);
        EXPECT_TRUE(value.has_value()) << note;
        if (value.value_or(0.0f) != 0.0f)
            allowed.insert(note);
    }
    return allowed;
}

void selectKey(PluginProcessor& plugin, const char* scale, const char* quality)
{
    // StringArray::indexOf returns -1 for a name not in the list, so a misspelled name sets an
    // out-of-range index rather than failing here.
    setParameter(plugin, "Scale", float(Vantor::Tunalo::scaleNames.indexOf(scale)));
    setParameter(plugin, "Quality", float(Vantor::Tunalo::qualityNames.indexOf(quality)));
}

const std::set<std::string> allNotes(std::begin(noteNames), std::end(noteNames));
// D natural minor, listed by name: D, E, F, G, A, Bb and C.
const std::set<std::string> dMinor{"C", "D", "E", "F", "G", "A", "Bb"};

TEST(TunaloPitchMap, KeyAndScaleTypeSelectTheNotes)
{
    const struct
    {
        const char* scale;
        const char* quality;
        std::set<std::string> allowed;
    } cases[] = {
        {"D", "Min", dMinor},
        {"C", "Pen", {"C", "Eb", "F", "G", "Bb"}},
        {"B", "Maj", {"B", "Db", "Eb", "E", "Gb", "Ab", "Bb"}}, // degrees wrap round the octave
        {"Gb", "Dim", {"Gb", "Ab", "A", "B", "C", "D", "Eb", "F"}},
        {"A", "Mm", {"A", "B", "Db", "D", "E", "F", "G"}},
        {"Chr.", "Loc", allNotes},
        {"Chr.", "Maj", allNotes},
    };
    // A single instance is reused, so each case also proves that the previous key's switches were
    // fully replaced.
    PluginProcessor plugin;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.scale) + " " + c.quality);
        selectKey(plugin, c.scale, c.quality);
        // The key is mapped at the start of the next block.
        runOneBlock(plugin);
        EXPECT_EQ(allowedInChainData(plugin), c.allowed);
        EXPECT_EQ(allowedInProcessor(plugin), c.allowed);
    }
}

TEST(TunaloPitchMap, FreshInstanceAllowsEveryNote)
{
    PluginProcessor plugin;
    // The chain data allows every note before any block has run, while the processor is only read
    // after one.
    EXPECT_EQ(allowedInChainData(plugin), allNotes);
    runOneBlock(plugin);
    EXPECT_EQ(allowedInProcessor(plugin), allNotes);
}

TEST(TunaloPitchMap, EveryScaleTypeOnC)
{
    const struct
    {
        const char* quality;
        std::set<std::string> allowed;
    } cases[] = {
        {"Maj", {"C", "D", "E", "F", "G", "A", "B"}},      {"Min", {"C", "D", "Eb", "F", "G", "Ab", "Bb"}},
        {"Aug", {"C", "D", "E", "F", "Ab", "A", "B"}},     {"Dim", {"C", "D", "Eb", "F", "Gb", "Ab", "A", "B"}},
        {"Dor", {"C", "D", "Eb", "F", "G", "A", "Bb"}},    {"Phr", {"C", "Db", "Eb", "F", "G", "Ab", "Bb"}},
        {"Lyd", {"C", "D", "E", "Gb", "G", "A", "B"}},     {"Mix", {"C", "D", "E", "F", "G", "A", "Bb"}},
        {"Loc", {"C", "Db", "Eb", "F", "Gb", "Ab", "Bb"}}, {"Pen", {"C", "Eb", "F", "G", "Bb"}},
        {"Mm", {"C", "D", "E", "F", "G", "Ab", "Bb"}},
    };
    // Ties the table to the eleven qualities, so adding a quality without a case fails here.
    ASSERT_EQ(Vantor::Tunalo::qualityNames.size(), int(std::size(cases)));
    for (const auto& c : cases)
    {
        // "C" sits at index 1 of scaleNames, after "Chr.".
        const auto allowed = Vantor::Tunalo::allowedPitchClasses(Vantor::Tunalo::scaleNames.indexOf("C"),
                                                                 Vantor::Tunalo::qualityNames.indexOf(c.quality));
        std::set<std::string> names;
        for (size_t e = 0; e < allowed.size(); ++e)
            if (allowed[e])
                names.insert(noteNames[e]);
        EXPECT_EQ(names, c.allowed) << c.quality;
    }
}

TEST(TunaloPitchMap, ScaleTypeOutsideTheListAllowsNothing)
{
    // Quality 11 is one past the last index, 10, so a real key allows nothing, whereas the
    // chromatic entry at index 0 allows all 12 notes whatever the quality.
    const auto allowed = Vantor::Tunalo::allowedPitchClasses(3, 11);
    EXPECT_EQ(std::count(allowed.begin(), allowed.end(), true), 0);
    const auto chromatic = Vantor::Tunalo::allowedPitchClasses(0, 11);
    EXPECT_EQ(std::count(chromatic.begin(), chromatic.end(), true), 12);
}

TEST(TunaloPitchMap, SurvivesPresetChangesAndChainRebuilds)
{
    PluginProcessor plugin;
    selectKey(plugin, "D", "Min");
    runOneBlock(plugin);

    // The preset change rewrites the chain data at once, keeping the D minor switches; the
    // processor catches up only after the next block.
    setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Male Voice")));
    EXPECT_EQ(allowedInChainData(plugin), dMinor);
    runOneBlock(plugin);
    EXPECT_EQ(allowedInProcessor(plugin), dMinor);

    // A rebuild for the host's rate starts from the chain data, which carries the map.
    const int built = plugin.getNumChainsBuilt();
    plugin.setRateAndBufferSizeDetails(44100.0, 512);
    plugin.prepareToPlay(44100.0, 512);
    ASSERT_EQ(plugin.getNumChainsBuilt(), built + 1);
    runOneBlock(plugin);
    EXPECT_EQ(plugin.getChain().getSampleRate(), 44100.0);
    EXPECT_EQ(allowedInProcessor(plugin), dMinor);

    // Each note switch appears once in the chain data, however often the map was applied.
    std::map<std::string, int> count;
    // By this point the map has been applied on the key change, the preset change and the rebuild,
    // yet each switch must still appear exactly once.
    for (const auto& setting : plugin.getCurrentEffect().processors->front().parameters)
        ++count[setting.name];
    for (const char* note : noteNames)
        EXPECT_EQ(count[std::string("Note") + note], 1) << note;
}

TEST(TunaloPitchMap, EditorAndHostAutomationOnTwoThreadsAtOnce)
{
    // The editor changes preset and key on its thread while the host automates
    // "Amount" on the audio thread: both read and rewrite the current effect.
    PluginProcessor plugin;
    plugin.setRateAndBufferSizeDetails(48000.0, 128);
    plugin.prepareToPlay(48000.0, 128);
    juce::RangedAudioParameter* amount = plugin.getParameterState().getParameter("Amount");
    ASSERT_NE(amount, nullptr);

    // The editor thread sets done last; the audio loop keeps running until then, and for at least
    // 4 blocks.
    std::atomic<bool> done{false};
    std::thread editor(
        [&]
        {
            for (int i = 0; i < 200; ++i)
            {
                // Presets cycle through the list, Scale through all 13 indices and Quality through
                // all 11, so nearly every combination is written while blocks run.
                setParameter(plugin, "Preset", float(i % plugin.getPresetNames().size()));
                setParameter(plugin, "Scale", float((i * 5) % 13));
                setParameter(plugin, "Quality", float((i * 7) % 11));
            }
            // The final choices are made after the loop, so the expected end state is known
            // whatever the interleaving.
            setParameter(plugin, "Preset", float(plugin.getPresetNames().indexOf("Male Voice")));
            selectKey(plugin, "D", "Min");
            done = true;
        });

    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    for (int block = 0; !done || block < 4; ++block)
    {
        for (int k = 0; k < 50; ++k)
            amount->setValueNotifyingHost(float((block + k) % 101) / 100.0f);
        buffer.clear();
        plugin.processBlock(buffer, midi);
    }
    editor.join();
    // A normalised 0.5 is Amount 50, so Male Voice's Attack pair of 100 and 30 gives 100 + (30 −
    // 100) × 0.5 = 65, as checked below.
    amount->setValueNotifyingHost(0.5f);
    runOneBlock(plugin);

    EXPECT_EQ(plugin.getCurrentEffect().name, "Male Voice");
    EXPECT_EQ(allowedInChainData(plugin), dMinor);
    EXPECT_EQ(allowedInProcessor(plugin), dMinor);
    EXPECT_NEAR(chainParameter(plugin, 0, "Attack").value_or(-1.0f), 65.0f, 1e-4f);
    std::map<std::string, int> count;
    for (const auto& setting : plugin.getCurrentEffect().processors->front().parameters)
        ++count[setting.name];
    for (const char* note : noteNames)
        EXPECT_EQ(count[std::string("Note") + note], 1) << note;
}
} // namespace
