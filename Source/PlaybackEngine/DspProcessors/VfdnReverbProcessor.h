#pragma once

#include <algorithm>

// Velvet-noise feedback-delay-network reverb ("VfdnReverb").
//
// Stages: a pre-delay; sparse early-reflection filters (one per side); a
// feedback delay network of 8, 12, 16 or 24 modulated delay lines, each with a
// three-band decay (two shelves and a one-pole low-pass in the loop), mixed by
// an orthogonal +-1 matrix; an output stage with stereo width, low cut, high
// cut, a peaking band and dry/early/late levels. Velvet-noise decorrelators
// spread the two input channels over the lines ("VelvetIn") and can decorrelate
// the line outputs ("VelvetOut"). Reverb time, per-band percentages and room
// scale are turned into per-line loop gains whenever they change, so that each
// band falls by 60 dB in "ReverbTimeMs" x its "Time..." percentage. The late
// level is matched across line counts (16 lines are the reference).
//
// Threading: audio thread only (the chain delivers parameter changes between
// blocks). setFormat sizes every buffer for the largest room, modulation and
// pre-delay, so neither process nor a parameter change allocates afterwards.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "PlaybackEngine/DspProcessors/VfdnReverbTables.h"
#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/IvnDecorrelation.h"
#include "Utils/DSP/SparseFirFilter.h"

#include <memory>
#include <vector>

namespace tessera::dspprocessors
{

class VfdnReverbProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "VfdnReverb";

    enum ParameterIndex
    {
        paramQuality = 0, // 1..4 -> 8, 12, 16, 24 lines
        paramVelvetIn,    // switch
        paramVelvetOut,   // switch
        paramDryLevel,    // dB
        paramLateLevel,   // dB
        paramERDirect,    // dB
        paramERtoLate,    // dB
        paramPreDelay,    // ms
        paramStereo,      // percent; 100 leaves the width, 0 is mono
        paramModFreq,     // Hz
        paramModAmp,      // ms, scaled by LateRoomScale
        paramModType,     // 0 spread phases, 1 common phase
        paramReverbTimeMs,
        paramLateRoomScale,
        paramTimeLow,  // percent of ReverbTimeMs
        paramTimeMid,  // percent
        paramTimeHigh, // percent
        paramFeedbackTop,
        paramLowMidFreq,
        paramMidHighFreq,
        paramLowCut,  // Hz, off at 10
        paramHighCut, // Hz, off at 25000
        paramPeakFreq,
        paramPeakGain, // dB, off at 0
        paramPeakQ,
        numParameters
    };

    VfdnReverbProcessor();
    ~VfdnReverbProcessor() override;

    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    int lineCount() const { return _lineCount; }
    // Delay of line k in samples (nominal, without modulation).
    float lineDelaySamples(int k) const;
    // Delay line k reads at right now, with the modulation (before the interpolation's own delay).
    float lineReadDelaySamples(int k) const;

  private:
    struct Impl;

    void _calculateTailParams();
    void _calculateModParams();
    void _applyEqualiserSettings(int index);
    void _processChunk(float** channels, int n);
    void _runNetwork(int n);
    template <int N> void _runNetworkFor(int n);
    void _updateModulation();

    float _param(int index) const { return parameters[size_t(index)].value; }
    // A frequency parameter held below the running rate's Nyquist frequency:
    // the ranges reach 25 kHz, and corners beyond Nyquist make the filters unstable.
    float _cornerHz(int index) const { return std::min(_param(index), float(0.45 * sampleRate)); }

    std::unique_ptr<Impl> d;
    float lateLevelGain = 0.1f;
    float lateCompensation = 1.0f;
    float erToLateGain = 0.0f;
    int _lineCount = 16;
    bool prepared = false;
};

} // namespace tessera::dspprocessors
