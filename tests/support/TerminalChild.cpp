/*
 * Forks a child on a new pseudo-terminal, runs the given body there with standard error and output
 * redirected into pipes, and drives it from the parent. The parent reads the child's standard
 * error, counts the assertion prompts in it and writes one queued keystroke string to the terminal
 * for each new prompt. When the error pipe closes, or on a timeout, it collects standard output,
 * reaps the child and reports how it ended.
 */
#include "TerminalChild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport
{
namespace
{
// Blocks until every writer has closed the pipe; the parent closed its own copy of the write end
// before this is called.
std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0)
        text.append(buffer, size_t(n));
    return text;
}

} // namespace

ChildResult runWithTerminal(const std::vector<std::string>& keystrokes, const std::function<void()>& body)
{
    int errPipe[2], outPipe[2];
    EXPECT_EQ(pipe(errPipe), 0);
    EXPECT_EQ(pipe(outPipe), 0);

    int master = -1;
    // The child's standard input, output and error all start on the terminal; the two dup2 calls
    // then move output and error onto the pipes, leaving only input on it.
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0)
    {
        dup2(errPipe[1], STDERR_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        close(errPipe[0]);
        close(outPipe[0]);
        body();
        std::fflush(stdout);
        // _exit skips the atexit handlers and static destructors that the forked copy of the test
        // program would otherwise run.
        _exit(0);
    }
    // Closing the parent's write ends lets a read return 0 once the child has exited, which is
    // what ends the loop below.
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
        // Ten seconds without anything to read on either descriptor counts as a hang, separately
        // from the 20 s overall deadline.
        if (poll(fds, 2, 10000) <= 0)
        {
            ADD_FAILURE() << "the child went quiet without finishing";
            kill(pid, SIGKILL);
            break;
        }
        // Echo of the fed keys on the terminal is drained and discarded.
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
        // Prompts are recounted over the whole text each time, since one may arrive split across
        // two reads; for example, two prompts seen and one string fed so far means the second
        // string is written now. Strings beyond the end of the list are never written.
        size_t count = 0;
        for (size_t at = err.find(assertPrompt); at != std::string::npos; at = err.find(assertPrompt, at + 1))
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
    // exitCode stays -1 and signal stays 0 unless waitpid reports an exit or a signal.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    close(errPipe[0]);
    close(outPipe[0]);
    close(master);
    return result;
}

} // namespace testsupport
