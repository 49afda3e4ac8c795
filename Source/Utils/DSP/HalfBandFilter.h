#pragma once

// Polyphase IIR half-band filter for 2x oversampling: two branches of five
// first-order all-pass sections each. Upsampling feeds every input sample to
// both branches (branch A gives the even output, branch B the odd one);
// decimation averages branch A of an even sample with branch B of the odd
// sample before it. Unity gain in the pass band.
//
// Audio thread only; no allocation.

namespace tessera::audio
{

class HalfBandFilter
{
  public:
    // in[0..n) -> out[0..2n)
    void upsample(const float* in, float* out, int n)
    {
        // The states live in locals for the loop: out may alias nothing of
        // ours, but the compiler cannot know that and would reload them.
        float s[10];
        load(s);
        for (int j = 0; j < n; ++j)
        {
            const float x = in[j];
            out[2 * j] = branch<0>(s, x);
            out[2 * j + 1] = branch<5>(s, x);
        }
        store(s);
    }

    // in[0..2n) -> out[0..n); out may alias in.
    void downsample(const float* in, float* out, int n)
    {
        float s[10];
        load(s);
        float b = storedB;
        for (int j = 0; j < n; ++j)
        {
            const float even = in[2 * j];
            const float odd = in[2 * j + 1];
            out[j] = 0.5f * (branch<0>(s, even) + b);
            b = branch<5>(s, odd);
        }
        storedB = b;
        store(s);
    }

    void reset()
    {
        for (float& s : state)
            s = 0.0f;
        storedB = 0.0f;
    }

  private:
    static constexpr float coeffs[10] = {
        0.02366831419883467f, 0.18989476227180174f, 0.43157318062118555f, 0.6632020224193995f, 0.860015542499582f,
        0.09056555904993387f, 0.3078575723749043f,  0.5516782402507934f,  0.7652146863779808f, 0.9524772837866754f};

    // Five all-pass sections in series, coefficients first .. first + 4:
    // y = c x + s, then s = x - c y.
    template <int first> static float branch(float* s, float x)
    {
        for (int k = first; k < first + 5; ++k)
        {
            const float y = coeffs[k] * x + s[k];
            s[k] = x - coeffs[k] * y;
            x = y;
        }
        return x;
    }

    void load(float* s) const
    {
        for (int k = 0; k < 10; ++k)
            s[k] = state[k];
    }

    void store(const float* s)
    {
        for (int k = 0; k < 10; ++k)
            state[k] = s[k];
    }

    float state[10] = {};
    float storedB = 0.0f;
};

} // namespace tessera::audio
