#pragma once

// Multichannel sample and spectrum buffers.
//
// A Signal is a view of `m_numOfChannels` x `m_numOfDataPoints` values on a
// shared SignalData. Copies share the storage; the first write through a copy
// that is not the only owner makes it a private deep copy (copy on write).
// Storage only grows, so an owner that sizes its signals in setFormat/prepare
// never allocates while processing. All operations run on the audio thread
// once set up; allocation happens only in ensureDimensions (growth), in
// ensureUnique of a shared signal and in fromPolar when dimensions change.

#include "CoreUtils/Utils/Assert.h"
#include "Utils/DSP/SimdTypes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace tessera::audio
{

// Owns the channel buffers of one or more signals. Each channel is a separate,
// uninitialised allocation aligned to kChannelAlignment bytes: the 4-wide SIMD
// helpers need 16, FFTW's widest kernels are happy with 64.
template <typename T> class SignalData
{
  public:
    static constexpr size_t kChannelAlignment = 64;

    SignalData(int32_t numOfChannels, int32_t numOfDataPoints)
        : m_numOfChannels(std::max(numOfChannels, 0)), m_numOfDataPoints(std::max(numOfDataPoints, 0)),
          m_channels(new T*[static_cast<size_t>(std::max(m_numOfChannels, 1))]())
    {
        for (int32_t c = 0; c < m_numOfChannels; ++c)
            m_channels[c] = allocateChannel(m_numOfDataPoints);
    }

    SignalData(const SignalData& other) : SignalData(other.m_numOfChannels, other.m_numOfDataPoints)
    {
        for (int32_t c = 0; c < m_numOfChannels; ++c)
            std::memcpy(m_channels[c], other.m_channels[c], sizeof(T) * static_cast<size_t>(m_numOfDataPoints));
    }

    SignalData& operator=(const SignalData&) = delete;

    ~SignalData()
    {
        for (int32_t c = 0; c < m_numOfChannels; ++c)
            std::free(m_channels[c]);
    }

    int32_t getNumOfChannels() const noexcept { return m_numOfChannels; }
    int32_t getNumOfDataPoints() const noexcept { return m_numOfDataPoints; }
    T* getChannel(int32_t channelIndex) const noexcept { return m_channels[channelIndex]; }

  private:
    static T* allocateChannel(int32_t numOfDataPoints)
    {
        // aligned_alloc wants a multiple of the alignment; a zero size still gets a valid pointer.
        size_t bytes = sizeof(T) * static_cast<size_t>(numOfDataPoints);
        bytes = std::max<size_t>((bytes + kChannelAlignment - 1) / kChannelAlignment * kChannelAlignment,
                                 kChannelAlignment);
        void* p = std::aligned_alloc(kChannelAlignment, bytes);
        if (p == nullptr)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }

    int32_t m_numOfChannels;
    int32_t m_numOfDataPoints;
    std::unique_ptr<T*[]> m_channels;
};

template <typename T> class Signal
{
  public:
    Signal() = default;

    // Sized as ensureDimensions does and filled with value.
    Signal(int32_t numOfChannels, int32_t numOfDataPoints, T value = T())
    {
        TESSERA_ASSERT(numOfDataPoints >= 0);
        ensureDimensions(numOfChannels, numOfDataPoints);
        for (int32_t c = 0; c < m_numOfChannels; ++c)
            std::fill_n(data->getChannel(c), m_numOfDataPoints, value);
    }

    // Grows the storage when it is missing or too small (new storage of exactly
    // the requested size; old values are not carried over and the new ones are
    // uninitialised), otherwise keeps it and its values. Then takes the counts.
    void ensureDimensions(int32_t numOfChannels, int32_t numOfDataPoints)
    {
        TESSERA_ASSERT(numOfChannels >= 0);
        TESSERA_ASSERT(numOfDataPoints >= 0);
        numOfChannels = std::max(numOfChannels, 0);
        numOfDataPoints = std::max(numOfDataPoints, 0);

        if (!data || data->getNumOfChannels() < numOfChannels || data->getNumOfDataPoints() < numOfDataPoints)
            data = std::make_shared<SignalData<T>>(numOfChannels, numOfDataPoints);

        m_numOfChannels = numOfChannels;
        m_numOfDataPoints = numOfDataPoints;
    }

    // Replaces shared storage by a private deep copy. Every write goes through here.
    void ensureUnique()
    {
        if (data && data.use_count() > 1)
            data = std::make_shared<SignalData<T>>(*data);
    }

    int32_t getNumOfChannels() const noexcept { return m_numOfChannels; }
    int32_t getNumOfDataPoints() const noexcept { return m_numOfDataPoints; }

    // Capacity of the storage (0 without storage); never below the counts above.
    int32_t getNumOfAllocatedChannels() const noexcept { return data ? data->getNumOfChannels() : 0; }
    int32_t getNumOfAllocatedDataPoints() const noexcept { return data ? data->getNumOfDataPoints() : 0; }

    // Read-only channel values. An index outside the storage yields nullptr
    // after the report rather than a pointer read from beyond the channel table.
    const T* operator[](int32_t channelIndex) const
    {
        TESSERA_ASSERT(channelIndex < m_numOfChannels);
        return channelInStorage(channelIndex) ? data->getChannel(channelIndex) : nullptr;
    }

    // Writable channel values; makes the storage private first.
    T* getWritePtr(int32_t channelIndex)
    {
        TESSERA_ASSERT(channelIndex < m_numOfChannels);
        if (!channelInStorage(channelIndex))
            return nullptr;
        ensureUnique();
        return data->getChannel(channelIndex);
    }

    // this[c][i] = rhs[c][i] + this[c][i].
    Signal& operator+=(const Signal& rhs)
    {
        TESSERA_ASSERT(rhs.m_numOfDataPoints == m_numOfDataPoints);
        TESSERA_ASSERT(rhs.m_numOfChannels == m_numOfChannels);
        elementWise(rhs,
                    [](T* dst, const T* src, int32_t n)
                    {
                        for (int32_t i = 0; i < n; ++i)
                            dst[i] = src[i] + dst[i];
                    });
        return *this;
    }

    // Element-wise product; for complex values the complex product rhs * this.
    Signal& operator*=(const Signal& rhs)
    {
        TESSERA_ASSERT(rhs.m_numOfDataPoints == m_numOfDataPoints);
        TESSERA_ASSERT(rhs.m_numOfChannels == m_numOfChannels);
        elementWise(rhs, [](T* dst, const T* src, int32_t n) { multiply(dst, src, n); });
        return *this;
    }

    // Copies the values of every channel into this signal's own storage.
    // Taken by value: a source that shares our storage stays readable while we
    // make ours private.
    void copyFrom(Signal sourceSignal)
    {
        TESSERA_ASSERT(m_numOfDataPoints == sourceSignal.m_numOfDataPoints);
        TESSERA_ASSERT(m_numOfChannels == sourceSignal.m_numOfChannels);
        elementWise(sourceSignal,
                    [](T* dst, const T* src, int32_t n) { std::memcpy(dst, src, sizeof(T) * static_cast<size_t>(n)); });
    }

  protected:
    // Replaces the storage by new storage of exactly the given size (contents undefined).
    void replaceStorage(int32_t numOfChannels, int32_t numOfDataPoints)
    {
        numOfChannels = std::max(numOfChannels, 0);
        numOfDataPoints = std::max(numOfDataPoints, 0);
        data = std::make_shared<SignalData<T>>(numOfChannels, numOfDataPoints);
        m_numOfChannels = numOfChannels;
        m_numOfDataPoints = numOfDataPoints;
    }

    bool channelInStorage(int32_t channelIndex) const noexcept
    {
        return data && channelIndex >= 0 && channelIndex < data->getNumOfChannels();
    }

    // Runs op(dst, src, n) channel by channel over this signal's counts. After a
    // failed size check the work is bounded by what the source's storage holds,
    // so a smaller source is never read past its end. Source pointers are taken
    // before our storage is made private.
    template <typename Op> void elementWise(const Signal& source, Op op)
    {
        if (!data || !source.data)
            return;
        const int32_t numChannels = std::min(m_numOfChannels, source.data->getNumOfChannels());
        const int32_t numPoints = std::min(m_numOfDataPoints, source.data->getNumOfDataPoints());
        // The source keeps its storage alive while ours is replaced; holding another
        // reference here would make an unshared `s += s` copy for nothing.
        const SignalData<T>* sourceData = source.data.get();
        ensureUnique();
        for (int32_t c = 0; c < numChannels; ++c)
            op(data->getChannel(c), sourceData->getChannel(c), numPoints);
    }

    static void multiply(float* dst, const float* src, int32_t n)
    {
        for (int32_t i = 0; i < n; ++i)
            dst[i] = src[i] * dst[i];
    }

    static void multiply(std::complex<float>* dst, const std::complex<float>* src, int32_t n)
    {
        // Written out: std::complex's operator* adds NaN/Inf recovery that costs a call per value.
        for (int32_t i = 0; i < n; ++i)
        {
            const float ar = src[i].real(), ai = src[i].imag();
            const float br = dst[i].real(), bi = dst[i].imag();
            dst[i] = {ar * br - ai * bi, ar * bi + ai * br};
        }
    }

    int32_t m_numOfChannels = 0;
    int32_t m_numOfDataPoints = 0;
    std::shared_ptr<SignalData<T>> data;
};

// Time series, magnitudes, phases and windows.
class Signal32 : public Signal<float>
{
  public:
    using Signal<float>::Signal;
};

// Spectra: each value is (real, imaginary) as two adjacent floats, so a channel
// can be handed to float routines as an interleaved array.
class ComplexSignal32 : public Signal<std::complex<float>>
{
  public:
    using Signal<std::complex<float>>::Signal;

    // magnitude[c][k] = |bin k|.
    void getMagnitudeSignal(Signal<float>& magnitudeSignal) const;

    // phase[c][k] = arg(bin k) in (-pi, pi].
    void getPhaseSignal(Signal<float>& phaseSignal) const;

    // bin k = (m cos phi, m sin phi). Takes the magnitude signal's dimensions,
    // with new storage when they differ from this signal's.
    void fromPolar(const Signal<float>& magnitudeSignal, const Signal<float>& phaseSignal);
};

} // namespace tessera::audio
