#pragma once

// Max-priority queue of one frame's bins whose order is known before the first
// push: the candidate entries (phase_heap_entry values, unique per bin) are
// ranked once per frame, and the queue is a bitmap over ranks. Push and pop set
// and clear one bit; the lowest set rank (the top) is kept at hand, so that top
// is one load and only a pop searches the bitmap again: a few instructions and
// no data-dependent loop, where a heap sifts through log n levels on every pop.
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
        ranked.assign(B + 1, 0u); // one more slot: the empty queue's top, 0
        scratch.assign(B, 0u);
        rankOfBin.assign(B, 0u);
        words.assign((B + 63) / 64, 0u);
        summary.assign((words.size() + 63) / 64, 0u);
        topRank = 0;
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
        ranked[size_t(n)] = 0u;
        emptyRank = unsigned(n);
        topRank = emptyRank;
        std::fill(words.begin(), words.end(), 0u);
        std::fill(summary.begin(), summary.end(), 0u);
    }

    // bin must be among the ranked entries, not queued yet.
    void push(int bin) noexcept
    {
        const unsigned r = rankOfBin[size_t(bin)];
        words[r >> 6] |= uint64_t(1) << (r & 63u);
        summary[r >> 12] |= uint64_t(1) << ((r >> 6) & 63u);
        topRank = std::min(topRank, r);
    }

    // Largest queued entry; 0 (below every real entry) when empty.
    uint32_t top() const noexcept { return ranked[topRank]; }

    // Removes the largest entry; the queue must not be empty.
    void pop() noexcept
    {
        const unsigned w = topRank >> 6;
        const uint64_t word = words[w] & (words[w] - 1); // the lowest set bit is the top's
        words[w] = word;
        if (word != 0)
        {
            topRank = w * 64 + unsigned(__builtin_ctzll(word));
            return;
        }
        summary[w >> 6] &= ~(uint64_t(1) << (w & 63u));
        topRank = emptyRank;
        // The next set bit lies in a later word: search the summary from here on.
        for (size_t s = w >> 6; s < summary.size(); ++s)
            if (summary[s] != 0)
            {
                const size_t next = s * 64 + size_t(__builtin_ctzll(summary[s]));
                topRank = unsigned(next * 64 + size_t(__builtin_ctzll(words[next])));
                return;
            }
    }

  private:
    std::vector<uint32_t> ranked, scratch; // entries by descending value, then 0
    std::vector<uint16_t> rankOfBin;
    std::vector<uint64_t> words;   // bit r set: the entry of rank r is queued
    std::vector<uint64_t> summary; // bit w set: words[w] is not zero
    unsigned topRank = 0;          // lowest queued rank, emptyRank when none
    unsigned emptyRank = 0;        // the number of ranked entries
};

} // namespace tessera::audio
