#pragma once

// A power-of-two ring of samples with one reference position.
//
// Blocks are read and written at offsets relative to the position, which none
// of the block operations moves (advance() does). Every index is masked, so
// offsets may be negative (-k is the sample k places before the position) and
// no access leaves the allocation. Typical use: write a block at offset 0 and
// advance by its length; read the newest m samples at offset -m; read a delay
// of D samples at offset -D before writing.
//
// Audio thread only. Allocates only in ensureSize, when it grows; owners size
// their rings in setFormat/prepare.

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/FastPolar.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

namespace tessera::audio
{

template <typename SampleT> class CircularSampleBuffer
{
  public:
    CircularSampleBuffer() = default;

    CircularSampleBuffer(const CircularSampleBuffer& other)
        : _position(other._position), _allocatedSize(other._allocatedSize), _mask(other._mask)
    {
        if (_allocatedSize > 0)
        {
            _data = allocate(nullptr, _allocatedSize);
            std::memcpy(_data, other._data, bytes(_allocatedSize));
        }
    }

    CircularSampleBuffer(CircularSampleBuffer&& other) noexcept { swap(other); }

    CircularSampleBuffer& operator=(CircularSampleBuffer other) noexcept
    {
        swap(other);
        return *this;
    }

    ~CircularSampleBuffer() { std::free(_data); }

    // Grows the ring to the smallest power of two >= n (1 for n <= 1). The old
    // samples stay at their indices; the new space is uninitialised. Never shrinks.
    void ensureSize(int n)
    {
        if (_allocatedSize >= n)
            return;
        int newSize = 1;
        while (newSize < n)
            newSize <<= 1;
        _data = allocate(_data, newSize);
        _allocatedSize = newSize;
        _mask = newSize - 1;
        _position &= _mask;
    }

    // Zeroes the whole ring and returns the position to 0.
    void clearAll()
    {
        if (_allocatedSize > 0)
            std::memset(static_cast<void*>(_data), 0, bytes(_allocatedSize));
        _position = 0;
    }

    void advance(int n) { _position = (_position + n) & _mask; }

    int getAllocatedSize() const noexcept { return _allocatedSize; }

    // ring[k] = in[i]
    void writeBlock(int offset, int n, const SampleT* in)
    {
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  { std::memcpy(_data + ringIndex, in + blockIndex, bytes(count)); });
    }

    // ring[k] += in[i]
    void writeAddBlock(int offset, int n, const SampleT* in)
    {
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  {
                                      SampleT* dst = _data + ringIndex;
                                      const SampleT* src = in + blockIndex;
                                      for (int i = 0; i < count; ++i)
                                          dst[i] += src[i];
                                  });
    }

    // ring[k] += in[i] * gain
    void writeAddBlockWithGain(int offset, int n, const SampleT* in, float gain)
    {
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  {
                                      SampleT* dst = _data + ringIndex;
                                      const SampleT* src = in + blockIndex;
                                      if constexpr (std::is_same_v<SampleT, float>)
                                          fastpolar::scaleAddInto(dst, src, gain, count);
                                      else
                                          for (int i = 0; i < count; ++i)
                                              dst[i] += src[i] * gain;
                                  });
    }

    // out[i] = ring[k]
    void readBlock(int offset, int n, SampleT* out) const
    {
        if (_readFromEmpty(n, out))
            return;
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  { std::memcpy(out + blockIndex, _data + ringIndex, bytes(count)); });
    }

    // out[i] = ring[k] * gain
    void readBlockWithGain(int offset, int n, SampleT* out, float gain) const
    {
        if (_readFromEmpty(n, out))
            return;
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  {
                                      const SampleT* src = _data + ringIndex;
                                      SampleT* dst = out + blockIndex;
                                      for (int i = 0; i < count; ++i)
                                          dst[i] = src[i] * gain;
                                  });
    }

    // out[i] += ring[k] * gain
    void readAddBlockWithGain(int offset, int n, SampleT* out, float gain) const
    {
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  {
                                      const SampleT* src = _data + ringIndex;
                                      SampleT* dst = out + blockIndex;
                                      for (int i = 0; i < count; ++i)
                                          dst[i] += src[i] * gain;
                                  });
    }

    // out[i] = ring[k], then ring[k] = 0
    void readAndClearBlock(int offset, int n, SampleT* out)
    {
        if (_readFromEmpty(n, out))
            return;
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int blockIndex, int count)
                                  {
                                      std::memcpy(out + blockIndex, _data + ringIndex, bytes(count));
                                      std::memset(static_cast<void*>(_data + ringIndex), 0, bytes(count));
                                  });
    }

    // Calls fnc(part, blockIndex, count) for the contiguous pieces of the ring
    // that hold samples [blockIndex, blockIndex + count) of the n samples at
    // offset, so that a loop can read or write them in place together with its
    // own arithmetic instead of copying the block out first.
    template <typename Fnc> void forEachPart(int offset, int n, Fnc&& fnc)
    {
        _splitBlockOffsetFunction(
            offset, n, [&](int ringIndex, int blockIndex, int count) { fnc(_data + ringIndex, blockIndex, count); });
    }

    // ring[k] = 0
    void clearBlock(int offset, int n)
    {
        _splitBlockOffsetFunction(offset, n,
                                  [&](int ringIndex, int, int count)
                                  { std::memset(static_cast<void*>(_data + ringIndex), 0, bytes(count)); });
    }

  private:
    static size_t bytes(int count) noexcept { return sizeof(SampleT) * static_cast<size_t>(count); }

    static SampleT* allocate(SampleT* old, int count)
    {
        void* p = std::realloc(old, bytes(count));
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<SampleT*>(p);
    }

    void swap(CircularSampleBuffer& other) noexcept
    {
        std::swap(_data, other._data);
        std::swap(_position, other._position);
        std::swap(_allocatedSize, other._allocatedSize);
        std::swap(_mask, other._mask);
    }

    // An empty ring holds nothing: reads from it give silence.
    bool _readFromEmpty(int n, SampleT* out) const
    {
        if (_allocatedSize > 0)
            return false;
        TESSERA_ASSERT(n <= _allocatedSize);
        if (n > 0)
            std::memset(static_cast<void*>(out), 0, bytes(n));
        return true;
    }

    // Calls fnc(ringIndex, blockIndex, count) for the contiguous parts of a block
    // of n samples starting at position + offset: one part when the block stays
    // clear of the ring's end, else the part up to the end and the rest from
    // index 0 (possibly of count 0). A block longer than the ring (reported)
    // keeps wrapping within it, so later samples overwrite earlier ones and
    // nothing outside the ring is touched.
    template <typename Fnc> void _splitBlockOffsetFunction(int offset, int n, Fnc&& fnc) const
    {
        TESSERA_ASSERT(n <= _allocatedSize);
        if (_allocatedSize == 0 || n <= 0)
            return;

        const int start = (_position + offset) & _mask;
        const int first = _allocatedSize - start;
        if (n < first)
        {
            fnc(start, 0, n);
            return;
        }
        fnc(start, 0, first);
        int done = first;
        while (n - done > _allocatedSize)
        {
            fnc(0, done, _allocatedSize);
            done += _allocatedSize;
        }
        fnc(0, done, n - done);
    }

    SampleT* _data = nullptr;
    int32_t _position = 0;
    int32_t _allocatedSize = 0;
    int32_t _mask = 0;
};

} // namespace tessera::audio
