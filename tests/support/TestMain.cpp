#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Tests provoke failed checks on purpose. Standard input is detached from any
// terminal so the assertion handler reports and ignores them instead of
// prompting. Tests that need a terminal make their own in a child process.
int main(int argc, char** argv)
{
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0)
    {
        dup2(devNull, STDIN_FILENO);
        close(devNull);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
