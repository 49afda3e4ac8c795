#pragma once

// Stereo mastering chain ("Mastering").
//
// In order: an optional automatic gain control that lifts quiet passages
// towards a target level (it only ever amplifies, by at most target / floor);
// an input gain; a five-band Linkwitz-Riley split; per band a stereo width, a
// compressor and a sine exciter, each band with a solo switch; the bands
// regrouped into a low and a high group, each through its own look-ahead
// limiter (a compressor at its maximum ratio); the sum through an optional
// soft-knee clipper. Meter readings (AGC level and gain, every gain reduction,
// the clip indicator) are written into the output parameters after each block.
//
// Stereo only. Threading: audio thread only; setFormat sizes every buffer, so
// neither process nor a parameter change allocates afterwards.

#include "PlaybackEngine/DspProcessors/CompressorProcessor.h"
#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/EnvelopeFilter.h"
#include "Utils/DSP/MultiBandSplitters.h"
#include "Utils/DSP/StereoProcessing.h"
#include "Utils/DSP/WaveShapers.h"

#include <vector>

namespace tessera::dspprocessors
{

class MasteringProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "Mastering";
    static constexpr int numBands = 5;

    enum ParameterIndex
    {
        paramAgcOn = 0,
        paramAgcTarget,    // dB
        paramAgcLiftSpeed, // s to rise 99 % of a step
        paramAgcFallSpeed, // s to fall 99 % of a step
        paramAgcDetected,  // dB, meter
        paramAgcGain,      // dB, meter
        paramInputGain,    // dB
        paramCrossoverA,   // Hz; the four crossovers may come in any order
        paramCrossoverB,
        paramCrossoverC,
        paramCrossoverD,
        paramFirstBand = 11, // then numBandParams per band, lowest band first
        paramLimiterSplit = 61,
        paramLimitersLookAhead,
        paramLowGroup = 63, // then numGroupParams for the low and the high group
        paramHighGroup = 69,
        paramClipperActive = 75,
        paramClipperHot, // meter
        paramClipperThreshold,
        paramClipperSoft, // percent of the threshold
        numParameters
    };

    // Offsets within a band's ten parameters.
    enum BandParameter
    {
        bandSolo = 0,
        bandWidth,         // percent, positive widens
        bandGainReduction, // dB, meter
        bandRatio,
        bandThreshold,
        bandAttack,
        bandRelease,
        bandGain,
        bandExciterDrive, // percent
        bandExciterMix,   // percent
        numBandParams
    };

    // Offsets within a group's six parameters.
    enum GroupParameter
    {
        groupSolo = 0,
        groupGain,          // dB into the limiter
        groupGainReduction, // dB, meter
        groupAttack,
        groupRelease,
        groupThreshold,
        numGroupParams
    };

    static constexpr int bandParam(int band, BandParameter p) { return paramFirstBand + numBandParams * band + p; }

    MasteringProcessor();
    ~MasteringProcessor() override;

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    void updateBandStates();
    void updateXOvers();

    bool isBandActive(int band) const { return bandActive[band]; }
    float splitterCrossover(int index) const { return splitter.getCrossoverFreq(unsigned(index)); }

  private:
    void _updateAgcTimes();
    void _processChunk(float** channels, int n);
    void _setMeter(int index, float value) { parameters[size_t(index)].value = value; }

    std::vector<float> bandSignals[numBands][2];
    float* bandChannels[2 * numBands] = {};
    audio::EnvelopeFilter agcDetector;
    std::vector<float> agcEnvelope;
    bool agcOn = false;
    float agcTarget = 0.12589254f; // -18 dB
    float agcFallSeconds = 10.0f;
    float agcLiftSeconds = 10.0f;
    float agcFloor = 0.017782794f; // -35 dB
    float inputGainLinear = 1.0f;
    float crossoverHz[4] = {120.0f, 1500.0f, 5000.0f, 10000.0f};
    bool bandSoloOn[numBands] = {};
    audio::MultiBandSplitter5 splitter;
    audio::StereoWidthSmooth bandWidths[numBands];
    CompressorProcessor bandCompressors[numBands];
    audio::SinExciter bandExciters[numBands];
    int limiterSplit = 3;
    CompressorProcessor lowLimiter, highLimiter;
    bool lowSolo = false, highSolo = false;
    bool clipperActive = true;
    audio::VariableClipper clipper;
    bool bandActive[numBands] = {true, true, true, true, true};
    bool prepared = false;
};

} // namespace tessera::dspprocessors
