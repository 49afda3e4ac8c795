/*
 * Checks how EffectInfo::FromXml turns a MixerEffect XML element into a name, an id, options, a
 * colour and a shared list of processors with named parameters. Each test loads text through the
 * parse helper into a pugixml document and compares the fields it gets back. A parameter value is
 * read as one number or a "low|high" pair. Malformed or non-finite values are dropped with a
 * message on stderr while the rest of the effect survives. A missing Name or Id, or a root other
 * than MixerEffect, yields no effect at all, and numbers must be read the same whatever the
 * process locale.
 */
#include "PlaybackViewModel/pbvm_EffectInfo.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

using tessera::playback_view_model::EffectInfo;

namespace
{
// A load failure is recorded with a non-fatal EXPECT, so FromXml is still called and the test
// carries on to its own checks.
std::unique_ptr<EffectInfo> parse(const std::string& xml)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str()));
    return EffectInfo::FromXml(document);
}

// Wraps one Value text in the smallest effect the parser accepts: a Name, an Id and one processor
// holding one parameter, so the value text is the only thing that varies between cases.
std::string withParam(const std::string& value)
{
    return "<MixerEffect Name=\"E\" Id=\"1\"><Processor Name=\"Tunalo\"><Param Name=\"Attack\" Value=\"" + value +
           "\"/></Processor></MixerEffect>";
}

// The CRLF line ends and indentation put whitespace text between the elements; the test expects
// exactly four parameters, so that text must not turn into entries.
const char* const allRounder = "<?xml version=\"1.0\"?>\r\n"
                               "<MixerEffect Name=\"All-rounder\" Id=\"1001\" EffectsGroup=\"all\" UseAmount=\"1\" "
                               "AmountDefault=\"50\" Color=\"FF842121\">\r\n"
                               "  <Processor Name=\"Tunalo\">\r\n"
                               "    <Param Name=\"Attack\" Value=\"100|0\"/>\r\n"
                               "    <Param Name=\"Hysteresis\" Value=\"1\"/>\r\n"
                               "    <Param Name=\"Max Pitch (Hz)\" Value=\"2154\"/>\r\n"
                               "    <Param Name=\"Tuning (Hz)\" Value=\"440\"/>\r\n"
                               "  </Processor>\r\n"
                               "</MixerEffect>\r\n";
} // namespace

// "100|0" gives value0 100 and value1 0, while a plain "1" fills both ends with 1; isFixed is
// expected false for the first parameter and true for the second.
TEST(EffectInfo, ParsesAFactoryPreset)
{
    const auto info = parse(allRounder);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "All-rounder");
    EXPECT_EQ(info->id, 1001);
    EXPECT_EQ(info->effectsGroup, "all");
    EXPECT_TRUE(info->useAmount);
    EXPECT_EQ(info->amountDefault, 50.0f);
    EXPECT_EQ(info->colour, 0xFF842121u);
    ASSERT_EQ(info->processors->size(), 1u);
    const auto& processor = info->processors->front();
    EXPECT_EQ(processor.name, "Tunalo");
    ASSERT_EQ(processor.parameters.size(), 4u);
    const char* names[] = {"Attack", "Hysteresis", "Max Pitch (Hz)", "Tuning (Hz)"};
    // A single number sets both ends to the same value, so Attack is the only entry that differs
    // between v0 and v1.
    const float v0[] = {100, 1, 2154, 440};
    const float v1[] = {0, 1, 2154, 440};
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(processor.parameters[i].name, names[i]);
        EXPECT_EQ(processor.parameters[i].value0, v0[i]);
        EXPECT_EQ(processor.parameters[i].value1, v1[i]);
    }
    EXPECT_FALSE(processor.parameters[0].isFixed());
    EXPECT_TRUE(processor.parameters[1].isFixed());
}

TEST(EffectInfo, ParameterValuesAndRanges)
{
    struct Case
    {
        const char* text;
        float value0, value1;
    };
    // Each row traces one path. "5|" leaves the missing end at 0, and "|" or text without a number
    // gives 0 for both ends. Leading spaces and trailing letters are skipped, so " -2.5e1xyz"
    // reads -25 for both ends. An empty Value reads 0 and is kept rather than dropped.
    const Case cases[] = {
        {"100|30", 100.0f, 30.0f}, {"0", 0.0f, 0.0f},   {"427.47|452.9", 427.47f, 452.9f}, {"5|", 5.0f, 0.0f},
        {"|", 0.0f, 0.0f},         {"abc", 0.0f, 0.0f}, {" -2.5e1xyz", -25.0f, -25.0f},    {"+7|-.5", 7.0f, -0.5f},
        {"", 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto info = parse(withParam(c.text));
        ASSERT_TRUE(info);
        ASSERT_EQ(info->processors->front().parameters.size(), 1u);
        EXPECT_FLOAT_EQ(info->processors->front().parameters[0].value0, c.value0);
        EXPECT_FLOAT_EQ(info->processors->front().parameters[0].value1, c.value1);
    }
}

// The parameters B ("1|2|3"), NoValue and the nameless one are dropped one by one while their
// neighbours A and C stay. A processor without a Name is skipped, but "Null" is kept even though
// it has no parameters.
TEST(EffectInfo, ValueWithTwoBarsIsReportedAndDropped)
{
    testing::internal::CaptureStderr();
    const auto info = parse("<MixerEffect Name=\"E\" Id=\"2\"><Processor Name=\"DeEsser\">"
                            "<Param Name=\"A\" Value=\"1\"/><Param Name=\"B\" Value=\"1|2|3\"/>"
                            "<Param Name=\"C\" Value=\"4\"/><Param Name=\"NoValue\"/><Param Value=\"3\"/>"
                            "</Processor><Processor><Param Name=\"X\" Value=\"1\"/></Processor>"
                            "<Processor Name=\"Null\"/></MixerEffect>");
    const std::string err = testing::internal::GetCapturedStderr();
    // Only the message for the two-bar value is checked; what the nameless and valueless entries
    // print is not.
    EXPECT_NE(err.find("with message: MixerEffect parameter value/range bad format"), std::string::npos);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->processors->size(), 2u); // the nameless processor is skipped
    const auto& params = info->processors->at(0).parameters;
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].name, "A");
    EXPECT_EQ(params[1].name, "C");
    EXPECT_EQ(info->processors->at(1).name, "Null");
}

// Each value goes into FreqLow, and a value without a bar also goes into AmountDefault. Each run
// must report, drop only that parameter, and leave amountDefault at the value of a
// default-constructed EffectInfo.
TEST(EffectInfo, NonFiniteValuesAreReportedAndDropped)
{
    // strtod spells NaN and infinity in many ways; 1e39 is finite as a double but not as a float.
    const char* const values[] = {"nan",   "NAN",        "nan(0x7)", "-nan",    "inf",         "-Infinity",
                                  "INF|0", "0|infinity", "1e39",     "-1e39|5", "1e3999999999"};
    for (const char* value : values)
    {
        SCOPED_TRACE(value);
        testing::internal::CaptureStderr();
        // A pair is not a single number, so for example "INF|0" puts "nan" into AmountDefault and
        // the amount path is still tested with a non-finite value.
        const std::string single = std::strchr(value, '|') == nullptr ? value : "nan";
        const auto info = parse("<MixerEffect Name=\"E\" Id=\"2\" AmountDefault=\"" + single +
                                "\"><Processor Name=\"DeEsser\"><Param Name=\"FreqLow\" Value=\"" + value +
                                "\"/><Param Name=\"Threshold\" Value=\"-30\"/></Processor></MixerEffect>");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("MixerEffect parameter value is not a finite number"), std::string::npos) << err;
        ASSERT_TRUE(info);
        EXPECT_TRUE(std::isfinite(info->amountDefault));
        EXPECT_EQ(info->amountDefault, EffectInfo().amountDefault);
        const auto& params = info->processors->at(0).parameters;
        ASSERT_EQ(params.size(), 1u);
        EXPECT_EQ(params[0].name, "Threshold");
        EXPECT_EQ(params[0].value0, -30.0f);
    }
}

TEST(EffectInfo, RequiredAttributes)
{
    EXPECT_FALSE(parse("<MixerEffect Name=\"No id\"/>"));
    EXPECT_FALSE(parse("<MixerEffect Id=\"3\"/>"));
    EXPECT_FALSE(parse("<Other Name=\"x\" Id=\"3\"/>"));
    pugi::xml_document empty;
    EXPECT_FALSE(EffectInfo::FromXml(empty));
    // The attributes only have to be present: an empty Name and an empty Id are still accepted.
    EXPECT_TRUE(parse("<MixerEffect Name=\"\" Id=\"\"/>"));
}

TEST(EffectInfo, OptionalAttributes)
{
    struct Case
    {
        const char* attributes;
        bool useAmount;
        float amountDefault;
        uint32_t colour;
        int id;
    };
    // Id takes a 0x prefix ("0x1F" is 31), skips leading spaces and trailing letters (" -12abc" is
    // -12), reads text with no digits as 0, and treats "010" as decimal 10. UseAmount is false for
    // "0", "false" and "no", and true for "true" and "yes".
    const Case cases[] = {
        {"Id=\"7\"", true, 100.0f, 0xFF000000u, 7},
        {"Id=\"0x1F\" UseAmount=\"true\"", true, 100.0f, 0xFF000000u, 31},
        {"Id=\" -12abc\" UseAmount=\"yes\"", true, 100.0f, 0xFF000000u, -12},
        {"Id=\"010\" UseAmount=\"0\"", false, 100.0f, 0xFF000000u, 10},
        {"Id=\"x\" UseAmount=\"false\" AmountDefault=\"33.5\"", false, 33.5f, 0xFF000000u, 0},
        {"Id=\"1\" UseAmount=\"no\" Color=\"80112233\"", false, 100.0f, 0x80112233u, 1},
        {"Id=\"1\" Color=\"ff842121\"", true, 100.0f, 0xFF842121u, 1},
        // Not a colour: treated as absent instead of failing the whole effect.
        {"Id=\"1\" Color=\"red\"", true, 100.0f, 0xFF000000u, 1},
        {"Id=\"1\" Color=\"\"", true, 100.0f, 0xFF000000u, 1},
        {"Id=\"1\" Color=\"FFFFFFFFFF\"", true, 100.0f, 0xFF000000u, 1},
        {"Id=\"1\" Color=\"-1\"", true, 100.0f, 0xFF000000u, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        const auto info = parse(std::string("<MixerEffect Name=\"E\" ") + c.attributes + "/>");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->useAmount, c.useAmount);
        EXPECT_EQ(info->amountDefault, c.amountDefault);
        EXPECT_EQ(info->colour, c.colour);
        EXPECT_EQ(info->id, c.id);
        EXPECT_TRUE(info->processors->empty());
    }
}

// Both parses run while the decimal point is a comma. The locale is set back to "C" and the folder
// removed before any result is checked, so a failed expectation below does not leave the process
// in the other locale.
TEST(EffectInfo, NumbersDoNotDependOnTheProcessLocale)
{
    // Build a comma-decimal locale into a private folder: the machine need not have one installed.
    char folder[] = "/tmp/tessera-locale-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    // localedef compiles the de_DE definition into the temporary folder; LOCPATH then makes
    // setlocale look for it there.
    const std::string command = std::string("localedef -i de_DE -f UTF-8 ") + folder + "/de_DE.UTF-8 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef could not build de_DE.UTF-8";
    setenv("LOCPATH", folder, 1);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    // Confirms the switch took effect, so a pass below really means the parser ignored a comma
    // locale.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    const auto info = parse(withParam("427.47|452.9"));
    const auto amount = parse("<MixerEffect Name=\"E\" Id=\"1\" AmountDefault=\"12.5\"/>");

    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::system((std::string("rm -rf ") + folder).c_str());

    ASSERT_TRUE(info);
    EXPECT_FLOAT_EQ(info->processors->front().parameters[0].value0, 427.47f);
    EXPECT_FLOAT_EQ(info->processors->front().parameters[0].value1, 452.9f);
    ASSERT_TRUE(amount);
    EXPECT_FLOAT_EQ(amount->amountDefault, 12.5f);
}

// processors is a shared_ptr, so the copy taken in the inner scope keeps the parsed chain alive
// after the EffectInfo is destroyed at the closing brace.
TEST(EffectInfo, ChainDataOutlivesTheEffect)
{
    std::shared_ptr<tessera::dspprocessors::ProcessorChain::ChainData> kept;
    {
        const auto info = parse(allRounder);
        ASSERT_TRUE(info);
        kept = info->processors;
    }
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().parameters.size(), 4u);
}
