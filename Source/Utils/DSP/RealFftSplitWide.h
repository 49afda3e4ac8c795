#pragma once

// Four-bin forms of realfft's passes for processors with AVX2, chosen at run
// time with the other eight-lane forms (fastpolar::wide::available()). Each
// handles the bin pairs (k, M - k) from k = 1 on, four at a time, as far as
// whole groups go, and returns the first k it left (1 when it did nothing);
// the two-bin form goes on from there.

namespace tessera::audio::realfft::wide
{

int splitPairs(const float* z, float* bins, const float* sinPairs, const float* cosSigned, int M) noexcept;
int mergePairs(const float* bins, float* y, const float* sinPairs, const float* cosSigned, int M) noexcept;

} // namespace tessera::audio::realfft::wide
