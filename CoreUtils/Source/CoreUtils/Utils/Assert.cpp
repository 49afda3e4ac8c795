#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace tessera
{
namespace
{
bool _ignoreAll = false;
// Set once a plug-in lives in the process: nobody at a host's terminal is
// there to answer, and the failing thread may be the host's audio thread.
std::atomic<bool> _neverPrompt{false};

enum class Answer
{
    ignore,
    ignoreForever,
    ignoreAll,
    debug,
    abort,
};

void writeError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes straight to the descriptor: no stream lock another thread may hold,
// no buffer to allocate.
void writeAll(const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= size_t(n);
    }
}

// Appends to a fixed buffer; text beyond its end is dropped.
struct ReportBuffer
{
    char text[4096];
    size_t length = 0;

    void append(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (length + 1 >= sizeof(text))
            return;
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(text + length, sizeof(text) - length, format, args);
        va_end(args);
        if (n > 0)
            length = std::min(sizeof(text) - 1, length + size_t(n));
    }
};

void writeError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

bool answerFromLetter(char letter, Answer& answer)
{
    switch (letter)
    {
    case 'i':
    case 'I': answer = Answer::ignore; return true;
    case 'f':
    case 'F': answer = Answer::ignoreForever; return true;
    case 'a':
    case 'A': answer = Answer::ignoreAll; return true;
    case 'd':
    case 'D': answer = Answer::debug; return true;
    case 'b':
    case 'B': answer = Answer::abort; return true;
    default: return false;
    }
}

// Asks until a valid letter arrives. A read that yields nothing (end of file,
// closed stream, error) means no answer will ever come: ignore this failure.
Answer askUser()
{
    if (!isatty(STDIN_FILENO))
        return Answer::ignore;

    for (;;)
    {
        writeError("Press (I)gnore / Ignore (F)orever / Ignore (A)ll / (D)ebug / A(b)ort: ");

        char line[256];
        if (std::fgets(line, sizeof(line), stdin) == nullptr)
        {
            std::clearerr(stdin);
            writeError("\n");
            return Answer::ignore;
        }

        // A line longer than the buffer: drop the rest so it is not read as the next answer.
        if (std::strchr(line, '\n') == nullptr)
        {
            int c;
            while ((c = std::fgetc(stdin)) != '\n' && c != EOF)
            {
            }
        }

        char letter[2] = {};
        if (std::sscanf(line, " %1[a-zA-Z] ", letter) != 1)
            continue;

        Answer answer;
        if (answerFromLetter(letter[0], answer))
            return answer;
    }
}
} // namespace

void reportAssertionsWithoutPrompt() noexcept
{
    _neverPrompt.store(true, std::memory_order_relaxed);
}

bool assertionsIgnoredForAll() noexcept
{
    return _ignoreAll;
}

void assertDebugBreak() noexcept
{
    std::raise(SIGTRAP);
}

int handleAssert(const char* file, int line, const char* function, const char* expression, int /*level*/,
                 bool* ignoreThisSite, const char* message, ...)
{
    char formatted[1024];
    if (message != nullptr)
    {
        va_list args;
        va_start(args, message);
        std::vsnprintf(formatted, sizeof(formatted), message, args);
        va_end(args);
    }

    const char* slash = file != nullptr ? std::strrchr(file, '/') : nullptr;
    const char* fileName = slash != nullptr ? slash + 1 : (file != nullptr ? file : "");

    ReportBuffer report;
    report.append("Assertion '%s' failed (%s)\n", expression, "DEBUG");
    report.append("  in file %s, line %d\n  function: %s\n", fileName, line, function);
    if (message != nullptr)
        report.append("  with message: %s\n\n", formatted);
    writeAll(report.text, report.length);

    if (_neverPrompt.load(std::memory_order_relaxed))
    {
        // Reported once; the site stays silent from now on.
        if (ignoreThisSite != nullptr)
            *ignoreThisSite = true;
        return assertIgnoredBySetting;
    }

    switch (askUser())
    {
    case Answer::abort: std::abort();
    case Answer::debug: return assertDebug;
    case Answer::ignore: return assertIgnore;
    case Answer::ignoreForever:
        if (ignoreThisSite != nullptr)
            *ignoreThisSite = true;
        return assertIgnoredBySetting;
    case Answer::ignoreAll: _ignoreAll = true; return assertIgnoredBySetting;
    }
    return assertIgnore;
}

} // namespace tessera
