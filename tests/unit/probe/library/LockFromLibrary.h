#pragma once

// A lock taken from code in a shared library, as a plug-in bundle's code takes
// its locks, for the probe's tests.

#include <mutex>

void lockFromLibrary(std::mutex& mutex);
