#include "CoreUtils/Utils/Assert.h"
#include "CoreUtils/Utils/MathEx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{

const char* const prompt = "Press (I)gnore / Ignore (F)orever / Ignore (A)ll / (D)ebug / A(b)ort: ";

// What a child process printed and how it ended.
struct ChildResult
{
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;
    int signal = 0;
};

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, size_t(n));
    return text;
}

// Runs body in a child whose standard input is a pseudo-terminal (so the
// handler prompts) fed with the given keystrokes, each written only after the
// child has printed one more prompt. Standard error and output go to pipes.
template <typename Body> ChildResult runWithTerminal(const std::vector<std::string>& keystrokes, Body body)
{
    int errPipe[2], outPipe[2];
    EXPECT_EQ(pipe(errPipe), 0);
    EXPECT_EQ(pipe(outPipe), 0);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0)
    {
        dup2(errPipe[1], STDERR_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        close(errPipe[0]);
        close(outPipe[0]);
        body();
        std::fflush(stdout);
        _exit(0);
    }
    close(errPipe[1]);
    close(outPipe[1]);

    // Feed one answer per prompt seen on standard error.
    // A handler that keeps prompting would never close the pipe: give up after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string err;
    size_t promptsSeen = 0, fed = 0;
    for (;;)
    {
        if (std::chrono::steady_clock::now() > deadline)
        {
            ADD_FAILURE() << "the child did not finish";
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2] = {{errPipe[0], POLLIN, 0}, {master, POLLIN, 0}};
        if (poll(fds, 2, 10000) <= 0)
            break;
        if (fds[1].revents & POLLIN)
        {
            char echo[256];
            if (read(master, echo, sizeof(echo)) <= 0)
                fds[1].fd = -1;
        }
        if (fds[0].revents & (POLLIN | POLLHUP))
        {
            char buffer[4096];
            const ssize_t n = read(errPipe[0], buffer, sizeof(buffer));
            if (n <= 0)
                break;
            err.append(buffer, size_t(n));
        }
        size_t count = 0;
        for (size_t at = err.find(prompt); at != std::string::npos; at = err.find(prompt, at + 1))
            ++count;
        promptsSeen = count;
        while (fed < promptsSeen && fed < keystrokes.size())
        {
            const std::string& keys = keystrokes[fed++];
            EXPECT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
        }
    }

    ChildResult result;
    result.standardError = err;
    result.standardOutput = readAll(outPipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    close(errPipe[0]);
    close(outPipe[0]);
    close(master);
    return result;
}

const std::string endOfFile = "\x04"; // the terminal's end-of-file character

std::string report(const char* expression, const char* file, int line, const char* function, const char* message)
{
    std::string text = std::string("Assertion '") + expression + "' failed (DEBUG)\n  in file " + file + ", line " +
                       std::to_string(line) + "\n  function: " + function + "\n";
    if (message != nullptr)
        text += std::string("  with message: ") + message + "\n\n";
    return text;
}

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
    EXPECT_EQ(result.signal, SIGABRT);
    EXPECT_EQ(result.standardOutput, "");
}

TEST(AssertPrompt, IgnoreForeverSilencesOnlyThatSite)
{
    // Two sites; the first answered Forever, then each fails again.
    const ChildResult result = runWithTerminal({"f\n", "i\n", "i\n"},
                                               []
                                               {
                                                   for (int round = 0; round < 2; ++round)
                                                   {
                                                       TESSERA_ASSERT_MSG(round < 0, "first site");
                                                       TESSERA_ASSERT_MSG(round < 0, "second site");
                                                   }
                                                   std::printf("done");
                                               });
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
    EXPECT_EQ(answer, tessera::assertIgnore);
    EXPECT_FALSE(flag);
    EXPECT_EQ(err, report("x > 0", "Widget.cpp", 42, "void Widget::run(int)", "value was -3"));
}

TEST(AssertReport, FormatDetails)
{
    // No message: no message line. A path without "/" is printed whole.
    testing::internal::CaptureStderr();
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
    const int line = __LINE__ + 1;
    TESSERA_ASSERT_MSG(2 + 2 == 5, "arithmetic %s", "broke");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, report("2 + 2 == 5", "AssertTests.cpp", line, __PRETTY_FUNCTION__, "arithmetic broke"));

    testing::internal::CaptureStderr();
    TESSERA_ASSERT(1 + 1 == 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(MathEx, MapLogIsGeometric)
{
    EXPECT_NEAR(tessera::MathEx::mapLog(0.5, 100.0, 10000.0), 1000.0, 1e-9);
    EXPECT_DOUBLE_EQ(tessera::MathEx::mapLog(0.0, 100.0, 10000.0), 100.0);
    EXPECT_NEAR(tessera::MathEx::mapLog(1.0, 100.0, 10000.0), 10000.0, 1e-9);
    EXPECT_NEAR(tessera::MathEx::mapLog(0.5f, 2000.0f, 500.0f), 1000.0f, 1e-3f);

    testing::internal::CaptureStderr();
    tessera::MathEx::mapLog(0.5, 0.0, 10.0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("value0 > T(0) && value1 > T(0)"), std::string::npos);
}
