// Build step: measures the FFT plans of the sizes the library uses and writes
// the resulting FFTW wisdom as a C++ source file for the library to embed.
//
//   tessera-fft-wisdom OUTPUT.cpp

#include "Utils/DSP/FftPlanning.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace tessera::audio::fftplanning;

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: tessera-fft-wisdom OUTPUT.cpp\n");
        return 2;
    }

    for (int n : kMeasuredSizes)
    {
        const Plans plans = makePlans(n, FFTW_MEASURE);
        if (plans.forward == nullptr || plans.inverse == nullptr)
        {
            std::fprintf(stderr, "tessera-fft-wisdom: FFTW could not plan %d points\n", n);
            return 1;
        }
        fftwf_destroy_plan(plans.forward);
        fftwf_destroy_plan(plans.inverse);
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
