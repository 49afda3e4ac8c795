#pragma once

// Pitch correction of a monophonic voice.
//
// Every 512 samples the pitch of channel 0 is measured by autocorrelation over
// a 4096-sample window, the allowed note the singer aims at is chosen (with
// optional hysteresis between two allowed neighbours), a smoothed correction
// moves towards it and the time-and-pitch engine shifts the signal by it. The
// shifted signal is delayed by 2048 samples, half the analysis window, so each
// correction lands on the audio it was measured on. With two channels both
// receive the corrected channel 0.

#include "PlaybackEngine/DspProcessors/DspProcessors.h"
#include "Utils/DSP/CircularSampleBuffer.h"
#include "Utils/DSP/FourierTransform_vDSP.h"
#include "Utils/DSP/Signals.h"
#include "Utils/DSP/TimeAndPitch.h"

#include <cstdint>

namespace tessera::dspprocessors
{

namespace tunalo
{
// Pitch classes count semitones up from A: 0 = A, 1 = B flat, ..., 11 = A flat.

// A measured period expressed against the tuning reference.
struct PitchPosition
{
    float cents;        // rounded cents above the reference A (any octave)
    int nearestClass;   // pitch class of the nearest semitone, 0..11
    float withinOctave; // sung pitch in semitones above A within the octave, nearestClass +- 0.5
};

PitchPosition pitchPositionFromLag(float lagSamples, double sampleRate, float tuningHz);

// The note to correct towards, in semitones from A (may leave 0..11 when the
// nearest allowed note lies across the octave boundary). hysteresisOffset is
// the side chosen at the last decision between two allowed neighbours (-0.5,
// 0 or +0.5); it is updated here.
float chooseTargetNote(const PitchPosition& pitch, uint32_t noteEnabledBits, bool hysteresisOn,
                       float& hysteresisOffset);

// Per-analysis smoothing coefficient from "Attack": the remaining error falls to 1 % after `attack` steps.
float smoothingFromAttack(float attack);

// How far from a peak at `lag` its refinement may look (the window's
// autocorrelation shifts peaks by at most a few percent of the lag).
constexpr int refinementReach(int lag)
{
    return lag / 32 + 2;
}

// Size of the zero-padded transform that autocorrelates an analysis frame of
// `frameSize` points at this rate: the smallest of the sizes whose plans are
// measured ahead whose lags 0..size - frameSize (free of wrap-around) hold
// every lag the analysis reads, up to the longest period "Min Pitch (Hz)"
// allows and its refinement. Twice the frame (every lag below it) at most.
int autocorrelationSize(double sampleRate, int frameSize);
} // namespace tunalo

class TunaloProcessor : public Processor
{
  public:
    static constexpr const char* typeName = "Tunalo";

    enum ParameterIndex
    {
        paramAttack = 0,
        paramMinPitch,
        paramMaxPitch,
        paramTuning,
        paramHysteresis,
        paramFirstNote, // "NoteA"; the eleven following notes rise by semitones to "NoteAb"
        numParameters = paramFirstNote + 12,
    };

    static constexpr int analysisHop = 512;
    static constexpr int analysisSize = 4096;
    static constexpr int dryDelaySamples = 2048;

    TunaloProcessor();
    ~TunaloProcessor() override;

    void getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const override;
    bool setFormat(int numInputChannels, int numOutputChannels, double sampleRate, int maxBlockSize) override;
    void reset() override;
    void process(float** channels, int numSamples) override;
    void parameterChanged(int index, float value) override;

    // The shift factor in use (1 = none), updated at every analysis step.
    float getPitchFactor() const noexcept { return pitchFactor; }

  private:
    void _analysePitch(bool hysteresisOn);
    // autocorrFrame (windowed, zero-padded) becomes its autocorrelation, in place.
    void _autocorrelateFrame();
    // Lag of the autocorrelation peak found by the search at `peakLag`, to a
    // fraction of a sample, with the window's own falling autocorrelation divided out.
    float _refinePeakLag(const float* r, int peakLag) const;

    audio::CircularSampleBuffer<float> analysisBuffer;
    audio::CircularSampleBuffer<float> dryDelayBuffer;
    audio::Signal32 autocorrFrame;
    audio::ComplexSignal32 autocorrSpectrum;
    audio::Signal32 analysisWindow;
    // Autocorrelation of analysisWindow itself at lags 0..analysisSize - 1, on
    // the same scale as the frames' (computed in setFormat).
    audio::Signal32 windowAutocorr;
    audio::TimeAndPitch shifter{1};
    audio::FourierTransform fft;
    // Points of the zero-padded frame; lags up to autocorrSize - analysisSize are free of wrap-around.
    int32_t autocorrSize = 2 * analysisSize;
    uint32_t noteEnabled = 0xfffu;
    int32_t hopCounter = 0;
    int32_t minLag = 0;
    int32_t maxLag = 4096;
    float pitchFactor = 1.f;
    float tuningHz = 440.f;
    float correction = 0.f;
    float smoothing = 1.f;
    bool noNoteEnabled = false;
    float hysteresisOffset = 0.f;
};

} // namespace tessera::dspprocessors
