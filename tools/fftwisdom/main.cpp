// Build step: measures the FFT plans of the sizes the library uses and writes
// the resulting FFTW wisdom as a C++ source file for the library to embed.
//
//   tessera-fft-wisdom OUTPUT.cpp

#include "Utils/DSP/FftPlanning.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>

using namespace tessera::audio::fftplanning;

namespace
{
constexpr int kAttempts = 3;

// Best time of one forward and one inverse transform, over several rounds.
double secondsPerPair(const Plans& plans, int n)
{
    const int half = n / 2;
    fftwf_complex* time = fftwf_alloc_complex(size_t(half));
    fftwf_complex* bins = fftwf_alloc_complex(size_t(half));
    fftwf_complex* scratch = fftwf_alloc_complex(size_t(half));
    for (int i = 0; i < half; ++i)
        for (int part = 0; part < 2; ++part)
            time[i][part] = float(((2 * i + part) * 7919) % 1000) / 1000.f - 0.5f;
    double best = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 7; ++round)
    {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; ++i)
        {
            fftwf_execute_dft(plans.forward, time, bins);
            std::memcpy(scratch, bins, sizeof(fftwf_complex) * size_t(half));
            fftwf_execute_dft(plans.inverse, scratch, time);
            for (int k = 0; k < half; ++k)
                for (int part = 0; part < 2; ++part)
                    time[k][part] *= 1.f / float(half);
        }
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 20);
    }
    fftwf_free(time);
    fftwf_free(bins);
    fftwf_free(scratch);
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: tessera-fft-wisdom OUTPUT.cpp\n");
        return 2;
    }

    // A measurement on a busy machine can settle on a plan twice as slow as
    // the best: each size is measured a few times, from the wisdom kept for
    // the sizes before it, and the wisdom of its fastest plans is kept.
    std::string kept;
    for (int n : kMeasuredSizes)
    {
        double fastest = std::numeric_limits<double>::infinity();
        std::string fastestWisdom;
        for (int attempt = 0; attempt < kAttempts; ++attempt)
        {
            fftwf_forget_wisdom();
            if (!kept.empty() && fftwf_import_wisdom_from_string(kept.c_str()) == 0)
            {
                std::fprintf(stderr, "tessera-fft-wisdom: FFTW rejected its own wisdom\n");
                return 1;
            }
            const Plans plans = makePlans(n, FFTW_MEASURE);
            if (plans.forward == nullptr || plans.inverse == nullptr)
            {
                std::fprintf(stderr, "tessera-fft-wisdom: FFTW could not plan %d points\n", n);
                return 1;
            }
            const double seconds = secondsPerPair(plans, n);
            fftwf_destroy_plan(plans.forward);
            fftwf_destroy_plan(plans.inverse);
            char* wisdom = fftwf_export_wisdom_to_string();
            if (wisdom == nullptr)
            {
                std::fprintf(stderr, "tessera-fft-wisdom: FFTW exported no wisdom\n");
                return 1;
            }
            if (seconds < fastest)
            {
                fastest = seconds;
                fastestWisdom = wisdom;
            }
            std::free(wisdom);
        }
        kept = fastestWisdom;
        std::printf("tessera-fft-wisdom: %d points, fastest of %d plans: %.2f us per transform pair\n", n, kAttempts,
                    fastest * 1e6);
    }
    fftwf_forget_wisdom();
    if (fftwf_import_wisdom_from_string(kept.c_str()) == 0)
    {
        std::fprintf(stderr, "tessera-fft-wisdom: FFTW rejected its own wisdom\n");
        return 1;
    }

    char* wisdom = fftwf_export_wisdom_to_string();
    if (wisdom == nullptr || std::strstr(wisdom, ")fftw\"") != nullptr)
    {
        std::fprintf(stderr, "tessera-fft-wisdom: FFTW exported no usable wisdom\n");
        return 1;
    }
    const std::string source =
        std::string("// Generated at build time by tessera-fft-wisdom. Do not edit.\n"
                    "#include \"Utils/DSP/FftPlanning.h\"\n\n"
                    "const char* const tessera::audio::fftplanning::kEmbeddedWisdom = R\"fftw(") +
        wisdom + ")fftw\";\n";
    std::free(wisdom);
    fftwf_cleanup();

    // Written next to the target and renamed, so that an interrupted build leaves no half file.
    const std::string temporary = std::string(argv[1]) + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush())
        {
            std::fprintf(stderr, "tessera-fft-wisdom: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    if (std::rename(temporary.c_str(), argv[1]) != 0)
    {
        std::fprintf(stderr, "tessera-fft-wisdom: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
