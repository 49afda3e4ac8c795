#include "CoreUtils/Utils/Assert.h"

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

enum class Answer
{
    ignore,
    ignoreForever,
    ignoreAll,
    debug,
    abort,
};

void writeError(const char* format, ...) __attribute__((format(printf, 1, 2)));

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

    writeError("Assertion '%s' failed (%s)\n", expression, "DEBUG");
    writeError("  in file %s, line %d\n  function: %s\n", fileName, line, function);
    if (message != nullptr)
        writeError("  with message: %s\n\n", formatted);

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
