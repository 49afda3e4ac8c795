#pragma once

// Second-order IIR sections in direct form I, with coefficient glides.
//
// A section never switches coefficients abruptly: retarget() starts a linear
// ramp from wherever the coefficients stand to the new set, one step per
// sample, over interpolationLength samples. Sample k of a ramp uses
// current + k * increment, and the ramp lands exactly on the target.
//
// Samples are always float; coeffT (float or double) is the type of the
// coefficients, of the filter state and of the arithmetic. Retargeting and
// processing must happen on the same thread (normally the audio thread);
// nothing here locks or allocates.

#include <cstdint>

namespace tessera::audio::IirBiquadFilter
{

// H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). The default set passes audio through.
template <typename coeffT> struct Coeffs
{
    coeffT a1 = coeffT(0);
    coeffT a2 = coeffT(0);
    coeffT b0 = coeffT(1);
    coeffT b1 = coeffT(0);
    coeffT b2 = coeffT(0);

    bool operator==(const Coeffs& o) const
    {
        return a1 == o.a1 && a2 == o.a2 && b0 == o.b0 && b1 == o.b1 && b2 == o.b2;
    }
    bool operator!=(const Coeffs& o) const { return !(*this == o); }
};

// One section for up to two channels; both channels share one coefficient ramp.
template <typename coeffT> class DF1Processor
{
  public:
    static constexpr int maxChannels = 2;
    static constexpr int defaultInterpolationLength = 32;

    // Filters channels 0 .. numChannels-1 of data in place (at most 2).
    void process(float** data, int numChannels, int numSamples);

    // Filters in into out; in == out (the same arrays) works as the in-place form.
    void process(const float** in, float** out, int numChannels, int numSamples);

    // Starts a ramp from the coefficients reached so far towards c, over
    // interpolationLength samples. No-op when c equals the current target.
    // A length below 1 switches at once.
    void retarget(const Coeffs<coeffT>& c);

    // Clears the filter state and jumps to the target (ends any ramp).
    void reset();

    // Per channel: x1 (last input), y1 (last output), x2, y2.
    coeffT state[maxChannels][4] = {};
    Coeffs<coeffT> target;
    Coeffs<coeffT> current;
    Coeffs<coeffT> increment;
    int32_t samplesRemaining = 0;
    int32_t interpolationLength = defaultInterpolationLength;
};

extern template struct Coeffs<float>;
extern template struct Coeffs<double>;
extern template class DF1Processor<float>;
extern template class DF1Processor<double>;

// Matched second-order peaking section ("band shelf"): poles taken from the
// analog prototype, numerator chosen so that the magnitude is exactly 1 at DC
// and exactly `gain` at the centre frequency, where the response peaks (or dips).
// Unlike a bilinear design the peak keeps its shape near Nyquist. gain is
// linear (above 1 boosts, below 1 cuts); q is the quality factor. A centre above
// Nyquist is treated as Nyquist.
Coeffs<double> createBandShelfMatched(double freqHz, double q, double gain, double sampleRate);

} // namespace tessera::audio::IirBiquadFilter
