/*
 * Takes the caller's mutex inside the library and returns with it still held.
 */
#include "LockFromLibrary.h"

void lockFromLibrary(std::mutex& mutex)
{
    mutex.lock();
}
