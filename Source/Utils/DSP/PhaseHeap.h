#pragma once

// Ordering of spectrum bins by magnitude for the phase reconstruction of the
// time-and-pitch engine.
//
// A phase_heap_entry packs a bin index (low 16 bits) and its magnitude,
// quantised to 16 bits relative to the frame's largest magnitude (high 16
// bits), into one unsigned value: comparing entries as integers orders them by
// magnitude, then by bin. PhaseHeap is a 4-ary max-heap of such entries and
// sortByMagnitudeDescending the radix sort of the previous frame's bins; both
// work in storage sized once in reserve(), so the audio thread never allocates.

#include "CoreUtils/Utils/Assert.h"

#include <cstdint>
#include <cstring>
#include <utility>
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

// Sorts entries by descending quantised magnitude; entries of equal magnitude
// keep their relative order. A two-pass least-significant-byte-first radix
// sort: linear in the number of entries, which matters at 2049 entries per hop.
// scratch must hold at least n entries.
//
// Each pass splits the entries into four consecutive parts with counters of
// their own and walks the parts side by side. Keys are skewed (most bins of a
// noisy frame sit near the floor and share the high byte), and with a single
// set of counters every increment of that byte's counter would wait for the
// previous one through memory; four sets keep four such chains in flight.
// Within a bucket part 0 comes before part 1 and so on, so the sort is stable.
// Short lists (a clean voice's few strong bins) take one part: there clearing
// the larger counter sets would cost more than the chains.
namespace detail
{
template <int kParts> void sortByMagnitudeDescending(uint32_t* entries, uint32_t* scratch, int n) noexcept
{
    // Parts 0..2 hold `part` entries each, part 3 the rest (up to three more).
    const int part = n / kParts;
    const int tailBegin = kParts * part;
    uint32_t low[kParts][256] = {};
    uint32_t high[kParts][256] = {};
    // Keys are inverted (0xffff - q) so that an ascending radix sort yields descending magnitudes.
    for (int i = 0; i < part; ++i)
        for (int p = 0; p < kParts; ++p)
        {
            const uint32_t key = ~entries[p * part + i] >> 16;
            ++low[p][key & 0xffu];
            ++high[p][(key >> 8) & 0xffu];
        }
    for (int i = tailBegin; i < n; ++i)
    {
        const uint32_t key = ~entries[i] >> 16;
        ++low[kParts - 1][key & 0xffu];
        ++high[kParts - 1][(key >> 8) & 0xffu];
    }

    // Counts to start offsets: bucket by bucket, part by part within a bucket.
    const auto toOffsets = [](uint32_t(*counts)[256])
    {
        uint32_t sum = 0;
        for (int b = 0; b < 256; ++b)
            for (int p = 0; p < kParts; ++p)
            {
                const uint32_t c = counts[p][b];
                counts[p][b] = sum;
                sum += c;
            }
    };
    const auto total = [](const uint32_t(*counts)[256], uint32_t bucket)
    {
        uint32_t sum = 0;
        for (int p = 0; p < kParts; ++p)
            sum += counts[p][bucket];
        return sum;
    };
    const auto scatter = [&](const uint32_t* source, uint32_t* target, uint32_t(*offsets)[256], int shift)
    {
        for (int i = 0; i < part; ++i)
            for (int p = 0; p < kParts; ++p)
            {
                const uint32_t e = source[p * part + i];
                target[offsets[p][(~e >> shift) & 0xffu]++] = e;
            }
        for (int i = tailBegin; i < n; ++i)
        {
            const uint32_t e = source[i];
            target[offsets[kParts - 1][(~e >> shift) & 0xffu]++] = e;
        }
    };

    // A pass whose byte is the same for every entry leaves the order unchanged: skip it.
    const bool lowTrivial = total(low, (~entries[0] >> 16) & 0xffu) == uint32_t(n);
    const bool highTrivial = total(high, (~entries[0] >> 24) & 0xffu) == uint32_t(n);

    uint32_t* source = entries;
    uint32_t* target = scratch;
    if (!lowTrivial)
    {
        toOffsets(low);
        scatter(source, target, low, 16);
        std::swap(source, target);
    }
    if (!highTrivial)
    {
        // The parts hold other entries after the first pass: count them again.
        if (!lowTrivial)
        {
            std::memset(high, 0, sizeof high);
            for (int i = 0; i < part; ++i)
                for (int p = 0; p < kParts; ++p)
                    ++high[p][(~source[p * part + i] >> 24) & 0xffu];
            for (int i = tailBegin; i < n; ++i)
                ++high[kParts - 1][(~source[i] >> 24) & 0xffu];
        }
        toOffsets(high);
        scatter(source, target, high, 24);
        std::swap(source, target);
    }
    if (source != entries)
        std::memcpy(entries, source, sizeof(uint32_t) * size_t(n));
}
} // namespace detail

inline void sortByMagnitudeDescending(uint32_t* entries, uint32_t* scratch, int n) noexcept
{
    if (n < 2)
        return;
    if (n < 512)
        detail::sortByMagnitudeDescending<1>(entries, scratch, n);
    else
        detail::sortByMagnitudeDescending<4>(entries, scratch, n);
}

} // namespace tessera::audio
