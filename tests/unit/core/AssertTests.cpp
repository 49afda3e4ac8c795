/*
 * Exercises the assertion handler in three settings. With a terminal, a child process has answers
 * typed at the prompt and its output is compared. Without a terminal, the report is written and
 * execution goes on. Through the assertion macros, the condition text, file and function reach the
 * report. report() rebuilds the exact expected text, and callHandler() fails one fixed site with a
 * formatted message so every case compares against the same report. A final test shows mapLog
 * interpolating geometrically and reporting ends that are not positive.
 */
#include "CoreUtils/Utils/Assert.h"
#include "CoreUtils/Utils/MathEx.h"

#include "TerminalChild.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
using testsupport::ChildResult;
using testsupport::runWithTerminal;

const char* const prompt = testsupport::assertPrompt;

const std::string endOfFile = "\x04"; // the terminal's end-of-file character

// Builds the report the handler is expected to write; the message block ends with a blank line,
// and with a null message the text stops after the function line.
std::string report(const char* expression, const char* file, int line, const char* function, const char* message)
{
    std::string text = std::string("Assertion '") + expression + "' failed (DEBUG)\n  in file " + file + ", line " +
                       std::to_string(line) + "\n  function: " + function + "\n";
    if (message != nullptr)
        text += std::string("  with message: ") + message + "\n\n";
    return text;
}

// The full path is passed so the tests show that only the part after the last '/' is printed, and
// "value was %d" with -3 becomes "value was -3".
int callHandler(bool* ignoreFlag)
{
    return tessera::handleAssert("/some/dir/Widget.cpp", 42, "void Widget::run(int)", "x > 0", 0, ignoreFlag,
                                 "value was %d", -3);
}

} // namespace

TEST(AssertPrompt, AnswersTypedAtTheTerminal)
{
    struct Case
    {
        std::vector<std::string> keys;
        int expectedReturn;
        int expectedPrompts;
        bool ignoreFlagSet;
        const char* extraBetweenPrompts; // what follows a prompt that got no valid answer
    };
    // Leading spaces and whole words are accepted, as "  d", "ignore" and "debug please" show.
    // Unknown or empty lines make the handler prompt again, so "x", "" and then "i" gives three
    // prompts. F sets the caller's flag, while A turns on the global ignore instead; both return
    // assertIgnoredBySetting.
    const Case cases[] = {
        {{"  d\n"}, tessera::assertDebug, 1, false, ""},
        {{"x\n", "\n", "i\n"}, tessera::assertIgnore, 3, false, ""},
        {{"ignore\n"}, tessera::assertIgnore, 1, false, ""},
        {{"F\n"}, tessera::assertIgnoredBySetting, 1, true, ""},
        {{"A\n"}, tessera::assertIgnoredBySetting, 1, false, ""},
        {{"7\n", "debug please\n"}, tessera::assertDebug, 2, false, ""},
    };

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.keys.front());
        // The child prints the answer, the flag and the global ignore state, so the global setting
        // made by A stays in the child.
        const ChildResult result = runWithTerminal(c.keys,
                                                   []
                                                   {
                                                       bool flag = false;
                                                       const int answer = callHandler(&flag);
                                                       std::printf("%d %d %d", answer, flag ? 1 : 0,
                                                                   tessera::assertionsIgnoredForAll() ? 1 : 0);
                                                   });

        std::string expected = report("x > 0", "Widget.cpp", 42, "void Widget::run(int)", "value was -3");
        for (int i = 0; i < c.expectedPrompts; ++i)
            expected += prompt;
        EXPECT_EQ(result.standardError, expected);

        // Only the A case ends with the global ignore turned on.
        const bool all = c.keys.back() == "A\n";
        EXPECT_EQ(result.standardOutput,
                  std::to_string(c.expectedReturn) + " " + (c.ignoreFlagSet ? "1" : "0") + " " + (all ? "1" : "0"));
        EXPECT_EQ(result.exitCode, 0);
    }
}

TEST(AssertPrompt, EndOfFileAtTheTerminalIgnoresWithoutWaiting)
{
    const ChildResult result = runWithTerminal({endOfFile},
                                               []
                                               {
                                                   bool flag = false;
                                                   std::printf("%d", callHandler(&flag));
                                               });
    // After end-of-file the handler ends the prompt line with a newline itself, since no typed
    // line ended it.
    EXPECT_EQ(result.standardError,
              report("x > 0", "Widget.cpp", 42, "void Widget::run(int)", "value was -3") + prompt + "\n");
    EXPECT_EQ(result.standardOutput, "3");
}

TEST(AssertPrompt, AbortEndsTheProcessAbnormally)
{
    const ChildResult result = runWithTerminal({"b\n"},
                                               []
                                               {
                                                   bool flag = false;
                                                   callHandler(&flag);
                                                   std::printf("continued");
                                               });
    // abort() raises SIGABRT in the child, and the code after the handler never runs, so nothing
    // reaches standard output.
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.standardOutput, "");
}

TEST(AssertPrompt, IgnoreForeverSilencesOnlyThatSite)
{
    // Two sites; the first answered Forever, then each fails again.
    const ChildResult result = runWithTerminal({"f\n", "i\n", "i\n"},
                                               []
                                               {
                                                   // round < 0 is never true, so both sites fail in
                                                   // both rounds. The keys answer f to the first site
                                                   // and then i to the second site twice, because the
                                                   // first site stays silent in round two.
                                                   for (int round = 0; round < 2; ++round)
                                                   {
                                                       TESSERA_ASSERT_MSG(round < 0, "first site");
                                                       TESSERA_ASSERT_MSG(round < 0, "second site");
                                                   }
                                                   std::printf("done");
                                               });
    // Each message is counted by searching again from one past the last hit: the first site must
    // appear once and the second twice.
    size_t first = 0, second = 0;
    for (size_t at = result.standardError.find("first site"); at != std::string::npos;
         at = result.standardError.find("first site", at + 1))
        ++first;
    for (size_t at = result.standardError.find("second site"); at != std::string::npos;
         at = result.standardError.find("second site", at + 1))
        ++second;
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(result.standardOutput, "done");
}

TEST(AssertPrompt, IgnoreAllSilencesEverySite)
{
    const ChildResult result = runWithTerminal({"a\n"},
                                               []
                                               {
                                                   TESSERA_ASSERT_MSG(false, "first");
                                                   TESSERA_ASSERT_MSG(false, "second");
                                                   TESSERA_ASSERT(1 == 2);
                                                   std::printf("done");
                                               });
    // After a is answered at the first site, the later sites, with or without a message, are not
    // reported at all, and execution reaches "done".
    EXPECT_NE(result.standardError.find("first"), std::string::npos);
    EXPECT_EQ(result.standardError.find("second"), std::string::npos);
    EXPECT_EQ(result.standardError.find("1 == 2"), std::string::npos);
    EXPECT_EQ(result.standardOutput, "done");
}

TEST(AssertReport, WithoutTerminalReportsAndContinues)
{
    // The test program's standard input is /dev/null: no answer can come.
    testing::internal::CaptureStderr();
    bool flag = false;
    const int answer = callHandler(&flag);
    const std::string err = testing::internal::GetCapturedStderr();
    // With no answer possible, the handler returns assertIgnore, leaves the flag unset and prints
    // the report without a prompt.
    EXPECT_EQ(answer, tessera::assertIgnore);
    EXPECT_FALSE(flag);
    EXPECT_EQ(err, report("x > 0", "Widget.cpp", 42, "void Widget::run(int)", "value was -3"));
}

TEST(AssertReport, FormatDetails)
{
    // No message: no message line. A path without "/" is printed whole.
    testing::internal::CaptureStderr();
    // Both the ignore-flag pointer and the message may be null.
    tessera::handleAssert("Plain.cpp", 7, "f()", "ok", 0, nullptr, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report("ok", "Plain.cpp", 7, "f()", nullptr));

    // A message longer than the buffer is cut to 1023 characters.
    const std::string longMessage(3000, 'm');
    testing::internal::CaptureStderr();
    tessera::handleAssert("a/b.cpp", 1, "g()", "ok", 0, nullptr, "%s", longMessage.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), report("ok", "b.cpp", 1, "g()", std::string(1023, 'm').c_str()));
}

TEST(AssertReport, CheckSiteNamesConditionFileAndFunction)
{
    testing::internal::CaptureStderr();
    // The macro sits on the next line, so its reported line is __LINE__ + 1; __PRETTY_FUNCTION__
    // here must match the function name the macro passes from this test body.
    const int line = __LINE__ + 1;
    TESSERA_ASSERT_MSG(2 + 2 == 5, "arithmetic %s", "broke");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, report("2 + 2 == 5", "AssertTests.cpp", line, __PRETTY_FUNCTION__, "arithmetic broke"));

    testing::internal::CaptureStderr();
    // A condition that holds prints nothing.
    TESSERA_ASSERT(1 + 1 == 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MathEx, MapLogIsGeometric)
{
    // mapLog(0.5, 100, 10000) is sqrt(100 * 10000) = 1000; with the falling ends 2000 and 500, the
    // midpoint is also 1000.
    EXPECT_NEAR(tessera::MathEx::mapLog(0.5, 100.0, 10000.0), 1000.0, 1e-9);
    EXPECT_DOUBLE_EQ(tessera::MathEx::mapLog(0.0, 100.0, 10000.0), 100.0);
    EXPECT_NEAR(tessera::MathEx::mapLog(1.0, 100.0, 10000.0), 10000.0, 1e-9);
    EXPECT_NEAR(tessera::MathEx::mapLog(0.5f, 2000.0f, 500.0f), 1000.0f, 1e-3f);

    testing::internal::CaptureStderr();
    // A zero end is reported through the assertion handler by its condition text, and the test
    // still goes on because standard input has no terminal.
    tessera::MathEx::mapLog(0.5, 0.0, 10.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("value0 > T(0) && value1 > T(0)"), std::string::npos);
}
