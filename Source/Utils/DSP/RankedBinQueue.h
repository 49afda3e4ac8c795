#pragma once

// Max-priority queue of one frame's bins whose order is known before the first
// push: the candidate entries (phase_heap_entry values, unique per bin) are
// ranked once per frame, and the queue is a bitmap over ranks. Push and pop set
// and clear one bit, top finds the lowest set rank: a few instructions and no
// data-dependent loop, where a heap sifts through log n levels on every pop.
//
// Pops in exactly the order of any max-heap over the same entries.
// reserve() allocates; everything else is audio-thread safe.

#include "Utils/DSP/PhaseHeap.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tessera::audio
{

class RankedBinQueue
{
  public:
    // numBins: the largest bin index plus one (at most 65536).
    void reserve(int numBins)
    {
        const size_t B = size_t(numBins);
        ranked.assign(B, 0u);
        scratch.assign(B, 0u);
        rankOfBin.assign(B, 0u);
        words.assign((B + 63) / 64, 0u);
        summary.assign((words.size() + 63) / 64, 0u);
    }

    // Ranks the entries that may be pushed this frame and empties the queue.
    // entries must list each bin at most once, in descending bin order (so
    // that equal magnitudes rank the higher bin first, as the packed values
    // compare).
    void rank(const uint32_t* entries, int n) noexcept
    {
        std::copy_n(entries, n, ranked.data());
        sortByMagnitudeDescending(ranked.data(), scratch.data(), n);
        for (int r = 0; r < n; ++r)
            rankOfBin[ranked[size_t(r)] & 0xffffu] = uint16_t(r);
        std::fill(words.begin(), words.end(), 0u);
        std::fill(summary.begin(), summary.end(), 0u);
    }

    // bin must be among the ranked entries, not queued yet.
    void push(int bin) noexcept
    {
        const unsigned r = rankOfBin[size_t(bin)];
        words[r >> 6] |= uint64_t(1) << (r & 63u);
        summary[r >> 12] |= uint64_t(1) << ((r >> 6) & 63u);
    }

    // Largest queued entry; 0 (below every real entry) when empty.
    uint32_t top() const noexcept
    {
        const int r = topRank();
        return r < 0 ? 0u : ranked[size_t(r)];
    }

    // Removes the largest entry; the queue must not be empty.
    void pop() noexcept
    {
        const unsigned r = unsigned(topRank());
        uint64_t& word = words[r >> 6];
        word &= word - 1; // the lowest set bit is r
        if (word == 0)
            summary[r >> 12] &= ~(uint64_t(1) << ((r >> 6) & 63u));
    }

  private:
    int topRank() const noexcept
    {
        if (summary.size() == 1) // up to 4096 bins
        {
            const uint64_t s = summary[0];
            if (s == 0)
                return -1;
            const size_t w = size_t(__builtin_ctzll(s));
            return int(w * 64 + size_t(__builtin_ctzll(words[w])));
        }
        for (size_t s = 0; s < summary.size(); ++s)
            if (summary[s] != 0)
            {
                const size_t w = s * 64 + size_t(__builtin_ctzll(summary[s]));
                return int(w * 64 + size_t(__builtin_ctzll(words[w])));
            }
        return -1;
    }

    std::vector<uint32_t> ranked, scratch; // entries by descending value
    std::vector<uint16_t> rankOfBin;
    std::vector<uint64_t> words;   // bit r set: the entry of rank r is queued
    std::vector<uint64_t> summary; // bit w set: words[w] is not zero
};

} // namespace tessera::audio
