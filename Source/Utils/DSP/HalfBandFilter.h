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
        for (int j = 0; j < n; ++j)
        {
            const float x = in[j];
            out[2 * j] = branchA(x);
            out[2 * j + 1] = branchB(x);
        }
    }

    // in[0..2n) -> out[0..n); out may alias in.
    void downsample(const float* in, float* out, int n)
    {
        for (int j = 0; j < n; ++j)
        {
            const float even = in[2 * j];
            const float odd = in[2 * j + 1];
            out[j] = 0.5f * (branchA(even) + storedB);
            storedB = branchB(odd);
        }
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

    float section(int k, float x)
    {
        const float y = coeffs[k] * x + state[k];
        state[k] = x - coeffs[k] * y;
        return y;
    }

    float branchA(float x)
    {
        for (int k = 0; k < 5; ++k)
            x = section(k, x);
        return x;
    }

    float branchB(float x)
    {
        for (int k = 5; k < 10; ++k)
            x = section(k, x);
        return x;
    }

    float state[10] = {};
    float storedB = 0.0f;
};

} // namespace tessera::audio
