#pragma once

// Ordering of spectrum bins by magnitude for the phase reconstruction of the
// time-and-pitch engine.
//
// A phase_heap_entry packs a bin index (low 16 bits) and its magnitude,
// quantised to 16 bits relative to the frame's largest magnitude (high 16
// bits), into one unsigned value: comparing entries as integers orders them by
// magnitude, then by bin. PhaseHeap is a 4-ary max-heap of such entries, in
// storage sized once in reserve(), so the audio thread never allocates.

#include "CoreUtils/Utils/Assert.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace tessera::audio
{

struct phase_heap_entry
{
    uint32_t value = 0;

    phase_heap_entry() = default;
    explicit phase_heap_entry(uint32_t packed) : value(packed) {}

    // magnitude is the bin's magnitude divided by the reference maximum, so it lies in [0, 1].
    phase_heap_entry(int bin, float magnitude) : value(pack(bin, magnitude))
    {
        TESSERA_ASSERT(magnitude >= 0.f && magnitude <= 1.f);
    }

    int bin() const noexcept { return int(value & 0xffffu); }
    uint32_t quantisedMagnitude() const noexcept { return value >> 16; }

    // q = floor(magnitude * 65535); the clamp keeps a rounding excess above 1 from reaching the bin bits.
    static uint32_t pack(int bin, float magnitude) noexcept
    {
        const float scaled = magnitude * 65535.f;
        const uint32_t q = scaled >= 65535.f ? 65535u : (scaled > 0.f ? uint32_t(scaled) : 0u);
        return (q << 16) | (uint32_t(bin) & 0xffffu);
    }

    friend bool operator<(phase_heap_entry a, phase_heap_entry b) noexcept { return a.value < b.value; }
};

// Max-heap with four children per node (children of i at 4i+1 .. 4i+4, parent
// of i at (i-1)/4): shallower than a binary heap, and the four children share a
// cache line. Entries are unique (one per bin), so the order is total.
class PhaseHeap
{
  public:
    void reserve(int capacity)
    {
        // Four spare slots so that a sift-down may read a full group of children.
        storage.assign(size_t(capacity) + 5, 0u);
        count = 0;
    }

    void clear() noexcept
    {
        if (count > 0)
            std::memset(storage.data(), 0, sizeof(uint32_t) * size_t(count));
        count = 0;
    }
    bool empty() const noexcept { return count == 0; }
    int size() const noexcept { return count; }
    int capacity() const noexcept { return storage.empty() ? 0 : int(storage.size()) - 5; }

    // Largest entry; 0 (bin 0, magnitude 0: below every real entry) when empty.
    uint32_t top() const noexcept { return count > 0 ? storage[0] : 0u; }

    void push(uint32_t value) noexcept
    {
        TESSERA_ASSERT(count < capacity());
        uint32_t* heap = storage.data();
        int i = count++;
        while (i > 0)
        {
            const int parent = (i - 1) >> 2;
            if (heap[parent] >= value)
                break;
            heap[i] = heap[parent];
            i = parent;
        }
        heap[i] = value;
    }

    // Replaces the largest entry by value: the same heap as pop() then
    // push(value), with one sift instead of two. The new value usually lies
    // near the top, so it sinks only a little, where the last entry moved up by
    // pop() would sink almost to the bottom.
    void replaceTop(uint32_t value) noexcept
    {
        TESSERA_ASSERT(count > 0);
        siftDownFromRoot(value);
    }

    // Removes the largest entry: the last entry moves to the root and sinks along the largest child.
    uint32_t pop() noexcept
    {
        uint32_t* heap = storage.data();
        const uint32_t result = heap[0];
        const uint32_t moved = heap[--count];
        heap[count] = 0; // slots past the end read as 0, below every entry, so children need no bounds check
        siftDownFromRoot(moved);
        return result;
    }

  private:
    // Places value at the root and lets it sink along the largest child. Slots
    // past count read as 0 and never win.
    void siftDownFromRoot(uint32_t value) noexcept
    {
        uint32_t* heap = storage.data();
        int i = 0;
        for (;;)
        {
            const int child = 4 * i + 1;
            if (child >= count)
                break;
            int best;
            const uint32_t bestValue = largestChild(heap + child, best);
            best += child;
            if (bestValue <= value)
                break;
            heap[i] = bestValue;
            i = best;
        }
        heap[i] = value;
    }

    // The largest of four consecutive entries and its position (0..3), by a
    // tournament of selects rather than a chain of hard-to-predict branches.
    static uint32_t largestChild(const uint32_t* c, int& position) noexcept
    {
        // Comparisons become 0/1 and masks, so that no branch depends on the data.
        const uint32_t upperFirst = uint32_t(c[1] > c[0]), upperSecond = uint32_t(c[3] > c[2]);
        const uint32_t first = c[0] ^ ((c[0] ^ c[1]) & (0u - upperFirst));
        const uint32_t second = c[2] ^ ((c[2] ^ c[3]) & (0u - upperSecond));
        const uint32_t secondWins = uint32_t(second > first);
        position = int(upperFirst ^ ((upperFirst ^ (2u + upperSecond)) & (0u - secondWins)));
        return first ^ ((first ^ second) & (0u - secondWins));
    }

    std::vector<uint32_t> storage;
    int count = 0;
};

} // namespace tessera::audio
