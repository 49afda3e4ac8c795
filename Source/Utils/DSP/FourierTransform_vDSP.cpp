#include "Utils/DSP/FourierTransform_vDSP.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace tessera::audio
{

namespace
{
// FFTW's planner keeps global state. Plug-in instances set up on whatever
// thread the host uses, so planning and plan destruction take one process-wide
// lock; FFTW is also told to guard its planner for any other user in the process.
std::mutex& plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

void makePlannerThreadSafe()
{
    static std::once_flag once;
    std::call_once(once, [] { fftwf_make_planner_thread_safe(); });
}

// FFTW_MEASURE picks faster kernels than FFTW_ESTIMATE; the measurement runs
// once per size and process (FFTW keeps the result as wisdom), so later
// instances plan in microseconds.
constexpr unsigned kPlanFlags = FFTW_MEASURE;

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
} // namespace

FourierTransform::~FourierTransform()
{
    _free();
}

void FourierTransform::_free()
{
    if (forwardPlan != nullptr || inversePlan != nullptr)
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        if (forwardPlan != nullptr)
            fftwf_destroy_plan(asPlan(forwardPlan));
        if (inversePlan != nullptr)
            fftwf_destroy_plan(asPlan(inversePlan));
    }
    forwardPlan = nullptr;
    inversePlan = nullptr;
    fftwf_free(timeScratch);
    fftwf_free(binScratch);
    timeScratch = nullptr;
    binScratch = nullptr;
}

void FourierTransform::allocate(int newSize, Planning newPlanning)
{
    planning = newPlanning;
    TESSERA_ASSERT_MSG(newSize <= 0 || (newSize >= 2 && (newSize & (newSize - 1)) == 0),
                       "FFT size %d is not a power of two of at least 2", newSize);
    _free();
    size = newSize;
    log2Size = 0;
    for (int n = size; n > 1; n >>= 1)
        ++log2Size;
    if (size < 1)
        return;

    const int numBins = size / 2 + 1;
    timeScratch = fftwf_alloc_real(static_cast<size_t>(size));
    binScratch = reinterpret_cast<float*>(fftwf_alloc_complex(static_cast<size_t>(numBins)));

    makePlannerThreadSafe();
    std::lock_guard<std::mutex> lock(plannerMutex());
    // The forward transform reads the caller's time series directly, so it must
    // leave its input alone; the inverse one always runs on our scratch copy.
    const unsigned flags = planning == Planning::measured ? kPlanFlags : FFTW_ESTIMATE;
    forwardPlan = fftwf_plan_dft_r2c_1d(size, timeScratch, asComplex(binScratch), flags | FFTW_PRESERVE_INPUT);
    inversePlan = fftwf_plan_dft_c2r_1d(size, asComplex(binScratch), timeScratch, flags | FFTW_DESTROY_INPUT);
}

void FourierTransform::forwardReal(const Signal32& timeSeries, ComplexSignal32& spectrum)
{
    TESSERA_ASSERT(timeSeries.getNumOfDataPoints() / 2 + 1 == spectrum.getNumOfDataPoints());
    if (timeSeries.getNumOfDataPoints() != size)
        allocate(timeSeries.getNumOfDataPoints(), planning);
    if (forwardPlan == nullptr)
        return;

    const int numBins = size / 2 + 1;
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
        const bool direct = binsInStorage == numBins && sameAlignment(bins, binScratch);
        float* out = direct ? bins : binScratch;
        fftwf_execute_dft_r2c(asPlan(forwardPlan), const_cast<float*>(in), asComplex(out));

        // FFTW leaves (X[0], 0) in bin 0 and (X[N/2], 0) in bin N/2; the real
        // Nyquist coefficient moves to the imaginary part of its bin.
        out[1] = 0.f;
        if ((size & 1) == 0)
        {
            out[2 * (numBins - 1) + 1] = out[2 * (numBins - 1)];
            out[2 * (numBins - 1)] = 0.f;
        }
        if (!direct)
            std::memcpy(bins, out, 2 * sizeof(float) * static_cast<size_t>(binsInStorage));
    }
}

void FourierTransform::inverseReal(const ComplexSignal32& spectrum, Signal32& timeSeries)
{
    TESSERA_ASSERT(timeSeries.getNumOfDataPoints() / 2 + 1 == spectrum.getNumOfDataPoints());
    if (timeSeries.getNumOfDataPoints() != size)
        allocate(timeSeries.getNumOfDataPoints(), planning);
    if (inversePlan == nullptr)
        return;

    const int numBins = size / 2 + 1;
    const int binsInStorage = std::min(numBins, spectrum.getNumOfAllocatedDataPoints());
    const int numChannels = std::min(timeSeries.getNumOfChannels(), spectrum.getNumOfAllocatedChannels());
    for (int c = 0; c < numChannels; ++c)
    {
        const float* bins = reinterpret_cast<const float*>(spectrum[c]);
        if (bins == nullptr)
            continue;

        // FFTW's complex-to-real transform overwrites its input, so it runs on a copy.
        std::memcpy(binScratch, bins, 2 * sizeof(float) * static_cast<size_t>(binsInStorage));
        std::fill(binScratch + 2 * binsInStorage, binScratch + 2 * numBins, 0.f);
        binScratch[1] = 0.f;
        if ((size & 1) == 0)
        {
            binScratch[2 * (numBins - 1)] = binScratch[2 * (numBins - 1) + 1];
            binScratch[2 * (numBins - 1) + 1] = 0.f;
        }

        float* out = timeSeries.getWritePtr(c);
        if (out == nullptr)
            continue;
        if (sameAlignment(out, timeScratch))
        {
            fftwf_execute_dft_c2r(asPlan(inversePlan), asComplex(binScratch), out);
        }
        else
        {
            fftwf_execute_dft_c2r(asPlan(inversePlan), asComplex(binScratch), timeScratch);
            std::memcpy(out, timeScratch, sizeof(float) * static_cast<size_t>(size));
        }
    }
}

} // namespace tessera::audio
