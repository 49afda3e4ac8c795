#pragma once

// Runs code in a child process whose standard input is a pseudo-terminal, as
// for a program started from a shell, to test what the assertion handler does
// when someone could answer its prompt.

#include <functional>
#include <string>
#include <vector>

namespace testsupport
{

// The assertion handler's prompt.
inline constexpr const char* assertPrompt = "Press (I)gnore / Ignore (F)orever / Ignore (A)ll / (D)ebug / A(b)ort: ";

// What a child process printed and how it ended.
struct ChildResult
{
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;
    int signal = 0;
};

// Runs body in a child whose standard input is a pseudo-terminal (so the
// handler prompts) fed with the given keystrokes, each written only after the
// child has printed one more prompt. Standard error and output go to pipes.
// A child that does not finish within 20 s is killed (a test failure).
ChildResult runWithTerminal(const std::vector<std::string>& keystrokes, const std::function<void()>& body);

} // namespace testsupport
