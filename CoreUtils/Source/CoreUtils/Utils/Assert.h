#pragma once

// Run-time precondition checks, active in every build.
//
// A failed check reports the condition, file, line, function and an optional
// printf-style message on standard error and asks on the terminal whether to
// ignore it (once, forever for this site, or for all sites), break into the
// debugger or abort. Execution continues after the check unless the answer is
// abort. Without a terminal on standard input nobody can answer, so the failure
// is reported and ignored without waiting: a check may fire on the audio thread.
// Inside a plug-in (see reportAssertionsWithoutPrompt) a failure is reported
// once per site and never prompts. Reporting formats on the stack and writes
// to the descriptor directly: it neither allocates nor takes a stream lock.

namespace tessera
{

enum AssertAnswer
{
    assertIgnoredBySetting = 0,
    assertDebug = 2,
    assertIgnore = 3,
};

int handleAssert(const char* file, int line, const char* function, const char* expression, int level,
                 bool* ignoreThisSite, const char* message, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 7, 8)))
#endif
    ;

// From now on, for the whole process, failed checks report once per site and
// return without prompting, terminal or not. A plug-in calls it when created:
// a host started from a shell has a terminal on standard input, and waiting
// for a keypress would freeze its audio thread.
void reportAssertionsWithoutPrompt() noexcept;

// True once a user answered "Ignore (A)ll": every site is silent from then on.
bool assertionsIgnoredForAll() noexcept;

void assertDebugBreak() noexcept;

} // namespace tessera

#define TESSERA_ASSERT_MSG(condition, ...)                                                                             \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
        {                                                                                                              \
            static bool _ignore = false;                                                                               \
            if (!_ignore && !::tessera::assertionsIgnoredForAll())                                                     \
                if (::tessera::handleAssert(__FILE__, __LINE__, __PRETTY_FUNCTION__, #condition, 0, &_ignore,          \
                                            __VA_ARGS__) == ::tessera::assertDebug)                                    \
                    ::tessera::assertDebugBreak();                                                                     \
        }                                                                                                              \
    } while (false)

#define TESSERA_ASSERT(condition) TESSERA_ASSERT_MSG(condition, nullptr)
