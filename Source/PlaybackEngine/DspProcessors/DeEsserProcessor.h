#pragma once

// De-esser: lowers the high frequencies of the audio while sibilance is loud.
//
// A mono detection signal is band-limited to the sibilance band [FreqLow,
// FreqHigh] by 8th-order Butterworth-like high- and low-pass cascades. Its peak
// envelope is turned into a gain reduction every 32 samples through a soft,
// error-function knee, and that reduction drives a high shelf (corner at half
// of FreqLow) on the look-ahead delayed audio. In listen mode the audio is
// replaced by the detection signal so the user hears what triggers the cut.
// The largest reduction of each block is written back into parameter 0 as a
// meter.
//
// Threading: everything runs on the thread that drives the chain. process()
// allocates nothing for blocks up to maxBlockSize once setFormat has run.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/IirBiquadCascade.h"
#include "Utils/DSP/IirBiquadFilter.h"
#include "Utils/DSP/SampleDelay.h"
#include "Utils/DSP/Signals.h"

#include <vector>

namespace tessera::dspprocessors
{

class DeEsserProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "DeEsser";

    enum ParameterIndex
    {
        paramReduction = 0, // dB, output only (meter)
        paramFreqLow,       // Hz, lower band edge; the shelf corner is half of it
        paramFreqHigh,      // Hz, upper band edge
        paramListenDetection,
        paramThreshold,    // dB
        paramStrength,     // dB of reduction per dB above the threshold
        paramMaxReduction, // dB
        paramAttack,       // ms; the release follows from it
        paramLookAhead,    // ms; also the reported latency
        numParameters
    };

    // Gain updates happen on every 32nd sample, counted across blocks.
    static constexpr int gainUpdateInterval = 32;

    DeEsserProcessor();
    ~DeEsserProcessor() override;

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    // Envelope (linear peak amplitude) to dB, floored at -200 dB; silence is -200 dB.
    static float levelDb(float envelope);

    // Soft-knee gain computer: 0 dB far below the threshold, maxReduction far
    // above it, maxReduction / 2 at threshold + maxReduction / (2 strength),
    // where the slope is exactly `strength`. A maxReduction of 0 gives 0 dB.
    static float reductionDb(float levelDb, float threshold, float strength, float maxReduction);

  private:
    using Coeffs = audio::IirBiquadFilter::Coeffs<double>;

    int _lookAheadSamples() const;
    void _updateDetectorCoefficients(float attackMs);
    void _designDetectionFilters();
    // Runs the gain computer on the current envelope and retargets the shelf; returns the reduction in dB.
    float _updateGain();

    audio::Signal32 detectionSignal;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float envelope = 0.0f;
    int updateCounter = 0;
    audio::IirBiquadFilter::BiquadCascade<double> highPassCascade;
    audio::IirBiquadFilter::BiquadCascade<double> lowPassCascade;
    audio::IirBiquadFilter::DF1Processor<double> shelfFilter;
    audio::SampleDelay<float, 2> lookAheadDelay;

    // Scratch target list for the cascades, sized once so redesigns from the
    // audio thread do not allocate.
    std::vector<Coeffs> designScratch;

    // cos and sin of the shelf corner (half of FreqLow) in radians per sample;
    // they change only with FreqLow or the rate, not with every gain update.
    double shelfCos = 1.0;
    double shelfSin = 0.0;
};

} // namespace tessera::dspprocessors
