#include "Utils/DSP/FourierTransform_vDSP.h"

#include "Utils/DSP/FftPlanning.h"
#include "Utils/DSP/RealFftSplit.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tessera::audio
{

namespace
{
fftwf_plan asPlan(void* p)
{
    return static_cast<fftwf_plan>(p);
}

fftwf_complex* asComplex(float* p)
{
    return reinterpret_cast<fftwf_complex*>(p);
}

// A plan may be executed on other arrays only if they share the planning
// arrays' SIMD alignment.
bool sameAlignment(const float* a, const float* b)
{
    return fftwf_alignment_of(const_cast<float*>(a)) == fftwf_alignment_of(const_cast<float*>(b));
}

// One pair of plans per transform size for the whole process, counted by its
// users. Plans execute concurrently without locks (fftwf_execute_dft_* on the
// caller's arrays is thread-safe); making and destroying them takes the lock,
// because FFTW's planner is not thread-safe and plug-in instances set up on
// whatever thread the host uses. When the last transform goes, FFTW's planner
// state and wisdom are released too, so loading and unloading a plug-in leaves
// nothing behind (FFTW is this library's own copy, linked statically).
class SharedPlans
{
  public:
    struct Entry
    {
        fftwf_plan forward = nullptr;
        fftwf_plan inverse = nullptr;
        // realfft twiddles: N floats of sine pairs, then N of signed cosines.
        float* twiddles = nullptr;
        bool measured = false;
        int users = 0;
        int size = 0; // 0: a free slot
    };

    // Null plans when every slot holds another size (far more sizes than any owner uses).
    Entry acquire(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Entry* entry = find(size);
        if (entry == nullptr)
        {
            entry = find(0);
            TESSERA_ASSERT_MSG(entry != nullptr, "more than %d FFT sizes in use", kSlots);
            if (entry == nullptr)
                return Entry{};
        }
        if (entry->users == 0)
        {
            if (!wisdomLoaded)
                wisdomLoaded = fftwf_import_wisdom_from_string(fftplanning::kEmbeddedWisdom) != 0;
            // Measured plans from the embedded wisdom where it covers the size
            // on this machine, otherwise the planner's estimate: either way no
            // measurement at load time.
            fftplanning::Plans plans = fftplanning::makePlans(size, FFTW_MEASURE | FFTW_WISDOM_ONLY);
            entry->measured = plans.forward != nullptr && plans.inverse != nullptr;
            if (!entry->measured)
            {
                destroy(plans);
                plans = fftplanning::makePlans(size, FFTW_ESTIMATE);
            }
            entry->size = size;
            entry->forward = plans.forward;
            entry->inverse = plans.inverse;
            entry->twiddles = fftwf_alloc_real(size_t(2 * size));
            realfft::makeTwiddles(size / 2, entry->twiddles, entry->twiddles + size);
            ++sizesInUse;
        }
        ++entry->users;
        return *entry;
    }

    void release(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        Entry* entry = find(size);
        if (entry == nullptr || entry->users <= 0 || --entry->users > 0)
            return;
        destroy({entry->forward, entry->inverse});
        fftwf_free(entry->twiddles);
        *entry = Entry{};
        if (--sizesInUse == 0)
        {
            fftwf_cleanup();
            wisdomLoaded = false;
        }
    }

  private:
    static void destroy(const fftplanning::Plans& plans)
    {
        if (plans.forward != nullptr)
            fftwf_destroy_plan(plans.forward);
        if (plans.inverse != nullptr)
            fftwf_destroy_plan(plans.inverse);
    }

    // The slot holding plans of this size (a free one for 0), if any.
    Entry* find(int size) noexcept
    {
        for (Entry& entry : entries)
            if (entry.size == size)
                return &entry;
        return nullptr;
    }

    static constexpr int kSlots = 32;
    std::mutex mutex;
    Entry entries[kSlots];
    int sizesInUse = 0;
    bool wisdomLoaded = false;
};

// Constant-initialised and never torn down in a way that matters: a transform
// destroyed during static destruction still finds it.
SharedPlans sharedPlans;
} // namespace

FourierTransform::~FourierTransform()
{
    _free();
}

void FourierTransform::_free()
{
    if (forwardPlan != nullptr)
        sharedPlans.release(size);
    forwardPlan = nullptr;
    inversePlan = nullptr;
    twiddles = nullptr;
    measuredPlans = false;
    fftwf_free(timeScratch);
    fftwf_free(binScratch);
    fftwf_free(halfScratch);
    timeScratch = nullptr;
    binScratch = nullptr;
    halfScratch = nullptr;
}

void FourierTransform::allocate(int newSize)
{
    TESSERA_ASSERT_MSG(newSize <= 0 || (newSize >= 2 && newSize % 2 == 0), "FFT size %d is not even and at least 2",
                       newSize);
    _free();
    size = newSize;
    log2Size = 0;
    for (int n = size; n > 1; n >>= 1)
        ++log2Size;
    if (size < 2 || size % 2 != 0)
        return;

    const int numBins = size / 2 + 1;
    timeScratch = fftwf_alloc_real(static_cast<size_t>(size));
    binScratch = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<size_t>(numBins)));
    halfScratch = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<size_t>(size / 2)));

    const SharedPlans::Entry plans = sharedPlans.acquire(size);
    forwardPlan = plans.forward;
    inversePlan = plans.inverse;
    twiddles = plans.twiddles;
    measuredPlans = plans.measured;
}

void FourierTransform::forwardReal(const Signal32& timeSeries, ComplexSignal32& spectrum)
{
    TESSERA_ASSERT(timeSeries.getNumOfDataPoints() / 2 + 1 == spectrum.getNumOfDataPoints());
    if (timeSeries.getNumOfDataPoints() != size)
        allocate(timeSeries.getNumOfDataPoints());
    if (forwardPlan == nullptr)
        return;

    const int half = size / 2, numBins = half + 1;
    const int binsInStorage = std::min(numBins, spectrum.getNumOfAllocatedDataPoints());
    const int numChannels = std::min(timeSeries.getNumOfChannels(), spectrum.getNumOfAllocatedChannels());
    for (int c = 0; c < numChannels; ++c)
    {
        const float* in = timeSeries[c];
        float* bins = reinterpret_cast<float*>(spectrum.getWritePtr(c));
        if (in == nullptr || bins == nullptr)
            continue;

        if (!sameAlignment(in, timeScratch))
        {
            std::memcpy(timeScratch, in, sizeof(float) * static_cast<size_t>(size));
            in = timeScratch;
        }
        // The samples in pairs are the complex input; its input stays as it was.
        fftwf_execute_dft(asPlan(forwardPlan), asComplex(const_cast<float*>(in)), asComplex(halfScratch));
        const bool direct = binsInStorage == numBins;
        realfft::split(halfScratch, direct ? bins : binScratch, twiddles, twiddles + size, half);
        if (!direct)
            std::memcpy(bins, binScratch, 2 * sizeof(float) * static_cast<size_t>(binsInStorage));
    }
}

void FourierTransform::inverseReal(const ComplexSignal32& spectrum, Signal32& timeSeries)
{
    TESSERA_ASSERT(timeSeries.getNumOfDataPoints() / 2 + 1 == spectrum.getNumOfDataPoints());
    if (timeSeries.getNumOfDataPoints() != size)
        allocate(timeSeries.getNumOfDataPoints());
    if (inversePlan == nullptr)
        return;

    const int half = size / 2, numBins = half + 1;
    const int binsInStorage = std::min(numBins, spectrum.getNumOfAllocatedDataPoints());
    const int numChannels = std::min(timeSeries.getNumOfChannels(), spectrum.getNumOfAllocatedChannels());
    for (int c = 0; c < numChannels; ++c)
    {
        const float* bins = reinterpret_cast<const float*>(spectrum[c]);
        float* out = timeSeries.getWritePtr(c);
        if (bins == nullptr || out == nullptr)
            continue;

        // Bins missing from a short spectrum read as zero.
        if (binsInStorage < numBins)
        {
            std::memcpy(binScratch, bins, 2 * sizeof(float) * static_cast<size_t>(binsInStorage));
            std::fill(binScratch + 2 * binsInStorage, binScratch + 2 * numBins, 0.f);
            bins = binScratch;
        }
        realfft::merge(bins, halfScratch, twiddles, twiddles + size, half);
        // The complex output in pairs is the time series.
        if (sameAlignment(out, timeScratch))
        {
            fftwf_execute_dft(asPlan(inversePlan), asComplex(halfScratch), asComplex(out));
        }
        else
        {
            fftwf_execute_dft(asPlan(inversePlan), asComplex(halfScratch), asComplex(timeScratch));
            std::memcpy(out, timeScratch, sizeof(float) * static_cast<size_t>(size));
        }
    }
}

} // namespace tessera::audio
