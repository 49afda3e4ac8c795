// Inside a plug-in a failed check never prompts, even when the host was
// started from a terminal: it reports each site once and carries on, without
// allocating (it may be the audio thread).

#include "AllocationCounter.h"
#include "ShellProcessor.h"
#include "TerminalChild.h"

#include "CoreUtils/Utils/Assert.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(AssertInPlugin, ReportsEachSiteOnceWithoutPromptingAtATerminal)
{
    // Nothing is typed: a handler that prompted would wait for ever.
    const testsupport::ChildResult result =
        testsupport::runWithTerminal({},
                                     []
                                     {
                                         ShellProcessor plugin({{"one_xml", effectText("One", {{"Null", {}}})}}, "One");
                                         size_t allocations = 0;
                                         for (int round = 0; round < 3; ++round)
                                         {
                                             testsupport::AllocationCounter counter;
                                             TESSERA_ASSERT_MSG(round < 0, "first site, round %d", round);
                                             TESSERA_ASSERT_MSG(round < 0, "second site");
                                             allocations += counter.count();
                                         }
                                         std::printf("continued, %zu allocations", allocations);
                                     });

    EXPECT_EQ(result.standardError.find(testsupport::assertPrompt), std::string::npos) << result.standardError;
    EXPECT_EQ(occurrences(result.standardError, "first site, round 0"), 1u);
    EXPECT_EQ(occurrences(result.standardError, "first site"), 1u);
    EXPECT_EQ(occurrences(result.standardError, "second site"), 1u);
    EXPECT_EQ(result.standardOutput, "continued, 0 allocations");
    EXPECT_EQ(result.exitCode, 0);
}

} // namespace
