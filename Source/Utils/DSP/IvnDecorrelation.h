#pragma once

// Velvet-noise decorrelator: a sparse FIR filter loaded with one of 64 fixed
// 15-tap sequences of about 27 ms. Feeding one signal through different
// sequences gives signals of the same spectrum envelope that hardly correlate
// with each other, which is how the reverb spreads two channels over many
// delay lines.
//
// Each sequence: tap 0 at 0 ms, tap m (1..14) inside the m-th of 14 equal
// segments of 0 .. 27.1128 ms, random signs, magnitudes decaying with delay,
// unit energy with most of it in the first two taps. Sequence 0 is fixed; the
// others come from tools/ivn/generate_ivn_sequences.py (fixed seed).

#include "Utils/DSP/SparseFirFilter.h"

namespace tessera::audio
{

constexpr int ivnNumSequences = 64;
constexpr int ivnNumTaps = 15;
constexpr float ivnSpanMs = 27.1128f; // no tap lies later than this

extern const float ivn15_ms[ivnNumSequences][ivnNumTaps]; // tap delays, ms, increasing, first 0
extern const float ivn15_gn[ivnNumSequences][ivnNumTaps]; // tap gains

class ImprovedVelvetNoiseDecorrelation : public SparseFirFilter
{
  public:
    // Loads sequence_number (0..63) for sampleRate, accepting blocks up to
    // blockSize. Taps may reach 30 ms. May allocate.
    void configure(int sequence_number, double sampleRate, int blockSize);
};

} // namespace tessera::audio
