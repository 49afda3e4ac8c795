#pragma once

// A real FFT of N points through a complex FFT of M = N / 2 points: the even
// and odd samples, read as the real and imaginary parts of M complex values,
// are transformed together, and one pass of O(N) work separates their spectra
// and combines them into the real signal's N / 2 + 1 bins (and back for the
// inverse). FFTW's own separation pass runs one bin at a time; this one runs
// several.
//
// Spectra are interleaved (re, im) floats. Bins follow FourierTransform's
// layout: (X[0], 0) in bin 0 and (0, X[M]) in bin M.

namespace tessera::audio::realfft
{

// Twiddles for N = 2 * M points: 2 * M floats each, for k = 0 .. M - 1
// sinPairs[2k] = sinPairs[2k + 1] = sin(2 pi k / N) and
// cosSigned[2k] = cos(2 pi k / N) = -cosSigned[2k + 1].
void makeTwiddles(int M, float* sinPairs, float* cosSigned) noexcept;

// z: the M-point forward DFT of x[2n] + i x[2n + 1]; bins: M + 1 bins of X.
void split(const float* z, float* bins, const float* sinPairs, const float* cosSigned, int M) noexcept;

// bins: M + 1 bins of X (bin 0's imaginary part and bin M's real part are
// ignored); y: the M values whose unnormalised M-point inverse DFT gives
// N x[2n] + i N x[2n + 1], that is N times the inverse real DFT.
void merge(const float* bins, float* y, const float* sinPairs, const float* cosSigned, int M) noexcept;

} // namespace tessera::audio::realfft
