// Real FFT forward + inverse pair through FourierTransform, next to FFTW's own
// real-input pair (same sizes, measured plans), so the difference between the
// two shows directly. "rt_factor" treats each pair as one hop of N/4 samples at
// 48 kHz, the overlap the pitch engine runs at.

#include "Utils/DSP/FourierTransform_vDSP.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>

namespace
{

using namespace tessera::audio;

void fillNoise(float* x, int n)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(-1.f, 1.f);
    for (int i = 0; i < n; ++i)
        x[i] = dist(rng);
}

void setRates(benchmark::State& state, int n)
{
    state.counters["pairs_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rt_factor"] =
        benchmark::Counter(double(state.iterations()) * (n / 4) / 48000.0, benchmark::Counter::kIsRate);
}

void BM_FourierTransformPair(benchmark::State& state)
{
    const int n = int(state.range(0));
    FourierTransform fft;
    fft.allocate(n);
    Signal32 time(1, n), back(1, n);
    ComplexSignal32 spectrum(1, n / 2 + 1);
    fillNoise(time.getWritePtr(0), n);
    for (auto _ : state)
    {
        fft.forwardReal(time, spectrum);
        fft.inverseReal(spectrum, back);
        benchmark::DoNotOptimize(back.getWritePtr(0));
        benchmark::ClobberMemory();
    }
    setRates(state, n);
}
BENCHMARK(BM_FourierTransformPair)->Arg(1024)->Arg(4096)->Arg(5120)->Arg(8192);

// The reference: FFTW's own r2c + c2r pair on its own aligned buffers. The
// inverse works on a copy of the spectrum (c2r destroys its input).
void BM_FftwExecutePair(benchmark::State& state)
{
    const int n = int(state.range(0));
    float* time = fftwf_alloc_real(size_t(n));
    float* back = fftwf_alloc_real(size_t(n));
    fftwf_complex* spectrum = fftwf_alloc_complex(size_t(n / 2 + 1));
    fftwf_complex* scratch = fftwf_alloc_complex(size_t(n / 2 + 1));
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, time, spectrum, FFTW_MEASURE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, scratch, back, FFTW_MEASURE);
    fillNoise(time, n);
    for (auto _ : state)
    {
        fftwf_execute(forward);
        for (int k = 0; k <= n / 2; ++k)
        {
            scratch[k][0] = spectrum[k][0];
            scratch[k][1] = spectrum[k][1];
        }
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(back);
        benchmark::ClobberMemory();
    }
    setRates(state, n);
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(time);
    fftwf_free(back);
    fftwf_free(spectrum);
    fftwf_free(scratch);
}
BENCHMARK(BM_FftwExecutePair)->Arg(1024)->Arg(4096)->Arg(5120)->Arg(8192);

} // namespace
