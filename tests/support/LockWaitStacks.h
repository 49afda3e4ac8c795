#pragma once

// Call stacks of the lock waits an audio-thread probe sees in a loaded
// library's code, to tell where a rare wait comes from. On a thread inside an
// AudioThreadProbe, the lock interposers record each such wait into storage
// set aside at start-up (no allocation there): the waiting thread's stack,
// the lock, the thread the lock named as its owner, and the stack of the
// thread that then released it (or posted the semaphore), taken just before
// it did. Symbol names are looked up only when described, off the audio thread.
//
//   testsupport::forgetRecordedWaits();
//   ... run the probed audio thread ...
//   std::cout << testsupport::describeRecordedWaits();

#include <string>

namespace testsupport
{

// Drops what was recorded so far; call it while no probed thread runs.
void forgetRecordedWaits();

// The waits recorded since the last forgetRecordedWaits, with symbolised
// stacks (through addr2line when it is installed); empty when none.
std::string describeRecordedWaits();

namespace lockwaits
{
// For the lock interposers and the probe.
void beginProbe();
void endProbe();
// The calling thread had to wait for lock; owner is the thread id the lock
// named as its holder (0 when unknown). Records only inside a probe.
void recordWait(const char* kind, const void* lock, long owner);
// The waiting thread got the lock: whoever releases it later is not the
// holder it waited for.
void waitOver(const void* lock);
// The calling thread is about to release lock (or post a semaphore).
void aboutToRelease(const void* lock);
// Makes the first stack walk happen at start-up, where it may load and allocate.
void warmUp();
} // namespace lockwaits

} // namespace testsupport
