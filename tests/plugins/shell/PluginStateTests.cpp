/*
 * Tests how ShellProcessor saves and restores its state block: four magic bytes, a
 * least-significant-first 32-bit length, single-line XML text and a closing NUL. Each test builds
 * a block with savedState or stateBlock and hands it to setStateInformation. It then checks the
 * Preset and Amount parameters, the current effect's name and getNumChainsBuilt. A block that
 * fails any check is ignored whole and builds no chain. Values that pass are clamped to their
 * ranges, and text that is not a finite number leaves a parameter as it was.
 */
#include "PluginTestSupport.h"
#include "ShellProcessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using namespace plugintest;

// Sorted by name, these give Preset index 0 for "A" (one processor), 1 for "B" (two) and 2 for "C"
// (none), so a Preset value names an effect.
std::vector<std::pair<std::string, std::string>> presets()
{
    return {{"a_xml", effectText("A", {{"Null", {}}})},
            {"b_xml", effectText("B", {{"Null", {}}, {"Null", {}}})},
            {"c_xml", effectText("C", {})}};
}

// Takes the block by value and overwrites bytes from offset onward in the copy; offset plus the
// byte count must stay inside the block, because operator[] does no bounds check.
std::vector<char> withBytes(std::vector<char> block, size_t offset, std::initializer_list<uint8_t> bytes)
{
    for (uint8_t b : bytes)
        block[offset++] = char(b);
    return block;
}

TEST(PluginState, BlockHoldsMagicLengthSingleLineXmlAndNul)
{
    ShellProcessor plugin(presets(), "B");
    const std::vector<char> block = savedState(plugin);
    ASSERT_GE(block.size(), 9u);
    EXPECT_EQ(std::string(block.data(), 4), "VC2!");
    uint32_t length = 0;
    // The length is read least significant byte first, so bytes 20, 0, 0, 0 give 20.
    for (int i = 0; i < 4; ++i)
        length |= uint32_t(uint8_t(block[size_t(4 + i)])) << (8 * i);
    // Nine bytes are framing (4 magic, 4 length, 1 NUL), so the length counts only the XML text.
    EXPECT_EQ(length, block.size() - 9);
    EXPECT_EQ(block.back(), '\0');

    const std::string text = stateText(block);
    // rfind from position 0 can only match at 0, so this checks that the text starts with exactly
    // this header, on one line.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Shell\" Version=\"0.9.0\">", 0),
              0u)
        << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\0'), std::string::npos);
}

TEST(PluginState, SaveLoadSaveIsByteIdentical)
{
    ShellProcessor source(presets(), "A");
    // Preset 2 selects "C", so the restored instance must move off its own default, "A".
    setParameter(source, "Preset", 2.0f);
    setParameter(source, "Amount", 12.5f);
    const std::vector<char> first = savedState(source);

    ShellProcessor restored(presets(), "A");
    restored.setStateInformation(first.data(), int(first.size()));
    EXPECT_EQ(getParameter(restored, "Preset"), 2.0f);
    EXPECT_EQ(getParameter(restored, "Amount"), 12.5f);
    EXPECT_EQ(savedState(restored), first);
    // And once more from the restored instance's own tree.
    restored.setStateInformation(first.data(), int(first.size()));
    EXPECT_EQ(savedState(restored), first);
}

TEST(PluginState, AcceptsAnyVersionOfItsOwnPlugin)
{
    ShellProcessor plugin(presets(), "A");
    // The version here differs from the "0.9.0" that savedState writes, yet the block is still
    // read; Preset 1 selects "B".
    const std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Shell\" Version=\"1.0\">"
                             "<PARAM id=\"Preset\" value=\"1\"/><PARAM id=\"Amount\" value=\"20.5\"/></Vantor>";
    const std::vector<char> block = stateBlock(text);
    plugin.setStateInformation(block.data(), int(block.size()));
    EXPECT_EQ(getParameter(plugin, "Preset"), 1.0f);
    EXPECT_EQ(getParameter(plugin, "Amount"), 20.5f);
    EXPECT_EQ(plugin.getCurrentEffect().name, "B");
}

TEST(PluginState, ValuesOutsideTheRangesAreClampedNotTrusted)
{
    // Each case starts from a fresh instance on "B" (Preset 1, Amount 67), so an expected 1 or 67
    // means the value was kept. "99" and "1e9" clamp to the top of each range (Preset 2, Amount
    // 100), and "-4" and "-5" clamp to 0.
    const struct
    {
        const char* preset;
        const char* amount;
        float expectedPreset, expectedAmount;
        const char* effect;
    } cases[] = {
        {"99", "1e9", 2.0f, 100.0f, "C"},
        {"-4", "-5", 0.0f, 0.0f, "A"},
        {"1.4", "not a number", 1.0f, 67.0f, "B"},
        // Text that is not a finite number is no value at all: the parameter keeps what it had.
        {"nan", "NaN", 1.0f, 67.0f, "B"},
        {"0", "nan", 0.0f, 67.0f, "A"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.preset);
        ShellProcessor plugin(presets(), "B");
        const std::vector<char> block = stateBlock(
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Shell\" Version=\"0.9.0\">"
                        "<PARAM id=\"Amount\" value=\"") +
            c.amount + "\"/><PARAM id=\"Preset\" value=\"" + c.preset + "\"/></Vantor>");
        plugin.setStateInformation(block.data(), int(block.size()));
        EXPECT_EQ(getParameter(plugin, "Preset"), c.expectedPreset);
        EXPECT_EQ(getParameter(plugin, "Amount"), c.expectedAmount);
        EXPECT_EQ(plugin.getCurrentEffect().name, c.effect);
        // Whatever was kept or clamped must save as plain numbers, with no "nan" in any letter
        // case.
        EXPECT_EQ(juce::String(stateText(savedState(plugin))).containsIgnoreCase("nan"), false);
        runOneBlock(plugin);
    }
}

TEST(PluginState, IgnoresBlocksThatAreNotItsOwnState)
{
    ShellProcessor reference(presets(), "A");
    setParameter(reference, "Preset", 2.0f);
    setParameter(reference, "Amount", 3.0f);
    const std::vector<char> good = savedState(reference);
    const std::string goodText = stateText(good);
    // Swaps the first occurrence of from in the good text and wraps the result in a fresh, correct
    // header with stateBlock, so only the XML is damaged. If from is absent, find returns npos and
    // replace throws std::out_of_range.
    const auto replaced = [&](const std::string& from, const std::string& to)
    {
        std::string text = goodText;
        text.replace(text.find(from), from.size(), to);
        return stateBlock(text);
    };

    // Apart from the framing that each case names, these keep the good block's bytes. "wrong
    // magic" alters only the fourth byte, a length of 20 covers only the first 20 bytes of the
    // text, and 0xFFFFFFFF exceeds 2^31.
    const struct
    {
        const char* what;
        std::vector<char> block;
    } cases[] = {
        {"empty", {}},
        {"8 bytes", std::vector<char>(good.begin(), good.begin() + 8)},
        {"9 bytes", std::vector<char>(good.begin(), good.begin() + 9)},
        {"wrong magic", withBytes(good, 0, {'V', 'C', '2', '?'})},
        {"length 0", withBytes(good, 4, {0, 0, 0, 0})},
        {"length above 2^31", withBytes(good, 4, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"length cuts the text", withBytes(good, 4, {20, 0, 0, 0})},
        {"text cut short", std::vector<char>(good.begin(), good.begin() + good.size() / 2)},
        {"other plug-in", replaced("Plugin=\"Shell\"", "Plugin=\"Sibilo\"")},
        {"no plug-in name", replaced("Plugin=\"Shell\" ", "")},
        {"other root", replaced("<Vantor ", "<Other ")},
        {"not XML", stateBlock("Preset=2 Amount=3")},
    };

    for (const auto& c : cases)
    {
        ShellProcessor plugin(presets(), "A");
        const int builtBefore = plugin.getNumChainsBuilt();
        plugin.setStateInformation(c.block.data(), int(c.block.size()));
        // Preset 0 and Amount 67 are what a fresh instance on "A" holds, so any value taken from a
        // rejected block would show here.
        EXPECT_EQ(getParameter(plugin, "Preset"), 0.0f) << c.what;
        EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f) << c.what;
        // An unchanged count means a rejected block did not trigger a rebuild either.
        EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore) << c.what;
    }

    // The unmodified block is accepted, so the cases above fail for their own reason.
    ShellProcessor plugin(presets(), "A");
    plugin.setStateInformation(good.data(), int(good.size()));
    EXPECT_EQ(getParameter(plugin, "Preset"), 2.0f);
}

TEST(PluginState, LengthBeyondTheBlockIsIgnored)
{
    // A length field larger than the block means the block was cut short or
    // damaged; reading "what is there" handed torn text to the parser.
    ShellProcessor reference(presets(), "A");
    setParameter(reference, "Amount", 42.0f);
    // Bytes FF FF FF 7F give 0x7FFFFFFF (2147483647): just below 2^31, but far beyond the block's
    // size.
    const std::vector<char> block = withBytes(savedState(reference), 4, {0xFF, 0xFF, 0xFF, 0x7F});
    ShellProcessor plugin(presets(), "A");
    plugin.setStateInformation(block.data(), int(block.size()));
    EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f);
}

// Builds a well-formed state text for this plug-in; rootAttributes goes right after Version, so "
// X=\"...\"" adds one more root attribute.
std::string shellState(const std::string& children, const std::string& rootAttributes = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <Vantor Plugin=\"Shell\" Version=\"0.9.0\"" + rootAttributes +
           ">" + children + "</Vantor>";
}

TEST(PluginState, HostileBlocksAreIgnoredWholeWithoutHangingOrCrashing)
{
    // Bytes taken as they are, with no NUL added and no length made to fit.
    const auto raw = [](std::initializer_list<uint8_t> bytes) { return std::vector<char>(bytes.begin(), bytes.end()); };
    // In a block from stateBlock, the last byte is the closing NUL, so this leaves the text
    // unterminated.
    const auto withoutNul = [](std::vector<char> block)
    {
        block.pop_back();
        return block;
    };
    std::vector<char> nulInside = stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>"));
    // With the 8-byte header in front, byte 50 lies 42 bytes into the text, while the length field
    // still covers the whole text.
    nulInside[50] = '\0';

    // Most cases wrap the same Amount of 5 that the clean control at the end accepts, so each
    // rejection comes from its one flaw.
    const struct
    {
        const char* what;
        std::vector<char> block;
    } cases[] = {
        // The magic, a length far beyond the block, "<a" and the lead byte of a
        // three-byte sequence that never finishes.
        {"unfinished UTF-8 sequence", raw({'V', 'C', '2', '!', 0xFF, 0xFF, 0xFF, 0x7F, '<', 'a', 0xE2})},
        {"unfinished UTF-8 sequence, length right", stateBlock("<a\xE2")},
        {"processing instruction without a name, 16 bytes", withoutNul(stateBlock("<o><?\?>j"))},
        {"processing instruction, with NUL", stateBlock("<o><?\?>j")},
        {"unfinished character reference", stateBlock("<Vantor Plugin=\"Shell\" a=\"&#x")},
        {"unfinished character reference, no NUL", withoutNul(stateBlock("<a b=\"&#x"))},
        {"overlong UTF-8", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>", " X=\"\xC0\xAF\""))},
        {"UTF-16 surrogate", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>", " X=\"\xED\xA0\x80\""))},
        {"beyond U+10FFFF", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>", " X=\"\xF4\x90\x80\x80\""))},
        {"NUL inside the text", nulInside},
        {"surrogate by reference", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>", " X=\"&#xD800;\""))},
        {"surrogate by reference in an id", stateBlock(shellState("<PARAM id=\"&#xDFFF;\" value=\"5\"/>"))},
        {"second value attribute", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\" value=\"nan\"/>"))},
        {"second id attribute", stateBlock(shellState("<PARAM id=\"Preset\" id=\"Amount\" value=\"5\"/>"))},
        {"second plug-in attribute", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>", " Plugin=\"Other\""))},
        {"same parameter twice",
         stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/><PARAM id=\"Amount\" value=\"6\"/>"))},
        {"parameter without a value",
         stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/><PARAM id=\"Preset\"/>"))},
        {"two roots", stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>") + "<Vantor Plugin=\"Shell\"/>")},
    };

    for (const auto& c : cases)
    {
        ShellProcessor plugin(presets(), "A");
        const std::vector<char> before = savedState(plugin);
        const int builtBefore = plugin.getNumChainsBuilt();
        plugin.setStateInformation(c.block.data(), int(c.block.size()));
        EXPECT_EQ(getParameter(plugin, "Amount"), 67.0f) << c.what;
        EXPECT_EQ(plugin.getNumChainsBuilt(), builtBefore) << c.what;
        // Beyond the parameters, the saved block must match byte for byte, so nothing else in the
        // instance changed either.
        EXPECT_EQ(savedState(plugin), before) << c.what;
    }

    // Without the damage the same documents are accepted.
    ShellProcessor plugin(presets(), "A");
    // A well-formed two-byte UTF-8 sequence in the same extra attribute, as a control for the
    // malformed sequences above.
    const std::vector<char> clean = stateBlock(shellState("<PARAM id=\"Amount\" value=\"5\"/>", " X=\"\xC3\xA9\""));
    plugin.setStateInformation(clean.data(), int(clean.size()));
    EXPECT_EQ(getParameter(plugin, "Amount"), 5.0f);
}

TEST(PluginState, OnlyFiniteValuesOfPARAMElementsReachTheParameters)
{
    // A value that fails to parse or is not finite keeps 30. "1e300" is a finite double beyond
    // float range, and it clamps to 100. Spaces around a number are accepted, but trailing text
    // such as " dB" is not.
    const struct
    {
        const char* what;
        std::string children;
        float expectedAmount;
    } cases[] = {
        {"finite", "<PARAM id=\"Amount\" value=\"12.5\"/>", 12.5f},
        {"beyond double range", "<PARAM id=\"Amount\" value=\"1e3999999999\"/>", 30.0f},
        {"below double range", "<PARAM id=\"Amount\" value=\"-1e3999999999\"/>", 30.0f},
        {"beyond float range", "<PARAM id=\"Amount\" value=\"1e300\"/>", 100.0f},
        {"infinite", "<PARAM id=\"Amount\" value=\"inf\"/>", 30.0f},
        {"NaN with payload", "<PARAM id=\"Amount\" value=\"nan(123)\"/>", 30.0f},
        {"white space around", "<PARAM id=\"Amount\" value=\" 7 \"/>", 7.0f},
        {"trailing text", "<PARAM id=\"Amount\" value=\"7 dB\"/>", 30.0f},
        // The framework maps every child by its id; only PARAM elements are
        // parameters. Without one, a parameter takes its default, as in a
        // state from before it existed.
        {"NaN in another element", "<Other id=\"Amount\" value=\"nan\"/>", 67.0f},
        {"number in another element", "<Other id=\"Amount\" value=\"3\"/>", 67.0f},
        {"another element first", "<Other id=\"Amount\" value=\"nan\"/><PARAM id=\"Amount\" value=\"9\"/>", 9.0f},
        {"unknown parameter", "<PARAM id=\"Volume\" value=\"nan\"/><PARAM id=\"Amount\" value=\"9\"/>", 9.0f},
    };
    // A damaged value keeps the current one (30); a parameter the state does
    // not mention takes its default (Amount 67, Preset 1 for "B").
    for (const auto& c : cases)
    {
        ShellProcessor plugin(presets(), "B");
        // Setting Amount 30 and Preset 2 first tells kept values apart from defaults; no case
        // mentions Preset, so it must fall back to 1, the index of "B".
        setParameter(plugin, "Amount", 30.0f);
        setParameter(plugin, "Preset", 2.0f);
        const std::vector<char> block = stateBlock(shellState(c.children));
        plugin.setStateInformation(block.data(), int(block.size()));
        EXPECT_FLOAT_EQ(getParameter(plugin, "Amount"), c.expectedAmount) << c.what;
        EXPECT_EQ(getParameter(plugin, "Preset"), 1.0f) << c.what;

        // What was restored saves as numbers and restores to the same bytes.
        const std::vector<char> saved = savedState(plugin);
        const std::string text = stateText(saved);
        EXPECT_EQ(juce::String(text).containsIgnoreCase("nan"), false) << c.what << ": " << text;
        EXPECT_EQ(text.find("Other"), std::string::npos) << c.what;
        EXPECT_EQ(text.find("Volume"), std::string::npos) << c.what;
        // Restoring into an instance built on "A" shows that the saved bytes depend only on the
        // state, not on the constructor's default preset.
        ShellProcessor again(presets(), "A");
        again.setStateInformation(saved.data(), int(saved.size()));
        EXPECT_EQ(savedState(again), saved) << c.what;
        runOneBlock(plugin);
    }
}

TEST(PluginState, RandomBytesNeverChangeTheSettings)
{
    // A fixed seed gives the same 300 blocks on every run, so a failing trial can be reproduced.
    std::mt19937 random(20261213);
    ShellProcessor plugin(presets(), "A");
    const std::vector<char> before = savedState(plugin);
    for (int trial = 0; trial < 300; ++trial)
    {
        // Sizes run from 0 to 199. For even trials, the forged length is size minus 8, at most
        // 191. It fits in the first length byte and covers every byte after the header, with no
        // NUL promised at the end.
        std::vector<char> block(size_t(random() % 200));
        for (char& b : block)
            b = char(random() & 0xFF);
        // Half of them carry the right magic number and a plausible length.
        if (trial % 2 == 0 && block.size() >= 8)
            block = withBytes(block, 0, {'V', 'C', '2', '!', uint8_t(block.size() - 8), 0, 0, 0});
        plugin.setStateInformation(block.data(), int(block.size()));
    }
    // All 300 blocks go into one instance, so the final save must still equal the block saved
    // before the first trial.
    EXPECT_EQ(savedState(plugin), before);
}
} // namespace
