/*
 * The constructor builds the 79-entry parameter table in enum order and fixes the compressor
 * settings that are not exposed. It then pushes every value through parameterChanged, which routes
 * each index to a stored field, a band or a limiter. setFormat must succeed before any audio is
 * touched: it sizes every buffer, points bandChannels into bandSignals, prepares the splitter and
 * dynamics, and then sets prepared. process cuts the host block into pieces of at most
 * maxBlockSize, and _processChunk runs the stages on each piece. It reads bandActive, which
 * updateBandStates rebuilds whenever a solo switch or the split changes.
 */
#include "PlaybackEngine/DspProcessors/MasteringProcessor.h"

#include "CoreUtils/Utils/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace tessera::dspprocessors
{

namespace
{
using C = CompressorProcessor;

// Converts decibels to a linear factor, e.g. -18 dB gives about 0.126.
float dbToGain(float db)
{
    return std::pow(10.0f, 0.05f * db);
}

// dst and src each point at a pair of channel vectors, and both must hold at least n samples.
void addInto(std::vector<float>* dst, const std::vector<float>* src, int n)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            dst[c][size_t(i)] += src[c][size_t(i)];
}
} // namespace

MasteringProcessor::MasteringProcessor()
{
    parameters = {
        {"AGC On", 0, 1, 0, flagSwitch},
        {"AGC Target (dB)", -35, -8, -18, 0},
        {"AGC Lift Speed (s)", 1, 60, 30, 0},
        {"AGC Fall Speed (s)", 1, 60, 20, 0},
        {"AGC Detected (dB)", -35, 0, -35, flagMeter},
        {"AGC Gain (dB)", 0, 35, 0, flagMeter},
        {"Input gain (dB)", -15, 15, 0, 0},
        {"Crossover A (Hz)", 20, 20000, 120, flagLogarithmic},
        {"Crossover B (Hz)", 20, 20000, 1500, flagLogarithmic},
        {"Crossover C (Hz)", 20, 20000, 5000, flagLogarithmic},
        {"Crossover D (Hz)", 20, 20000, 10000, flagLogarithmic},
    };
    // These rows must stay in BandParameter order. They are copied once per band with names like
    // "2 | Gain (dB)", so band b's row p lands at bandParam(b, p).
    const Parameter bandRows[numBandParams] = {
        {"SOLO", 0, 1, 0, flagSwitch},
        {"Stereo Width (%)", -100, 100, 0, 0},
        {"Comp GR (dB)", 0, 10, 0, flagMeter},
        {"Comp Ratio", 1, 16, 1, flagCubed},
        {"Comp Thres (dB)", -40, 0, 0, 0},
        {"Comp Attack (ms)", 1, 100, 10, flagSquared},
        {"Comp Release (ms)", 50, 5000, 300, flagSquared},
        {"Gain (dB)", -15, 15, 0, 0},
        {"Exciter Drive (%)", 0, 100, 0, 0},
        {"Exciter Mix (%)", 0, 100, 0, 0},
    };
    for (int b = 0; b < numBands; ++b)
        for (const Parameter& row : bandRows)
            parameters.push_back(
                {std::to_string(b) + " | " + row.name, row.minValue, row.maxValue, row.value, row.flags});
    // With the default of 3, bands 0 to 2 feed the low group limiter and bands 3 and 4 feed the
    // high one.
    parameters.push_back({"Limiter Low/High split", 1, 5, 3, flagDescriptive});
    parameters.push_back({"Limiters Look Ahead (ms)", 0, 5, 0, flagSquared});
    // These rows are copied for the low group and then the high group, in GroupParameter order,
    // starting at paramLowGroup and paramHighGroup.
    const Parameter groupRows[numGroupParams] = {
        {"SOLO", 0, 1, 0, flagSwitch},
        {"Gain (dB)", -15, 15, 0, 0},
        {"GR (dB)", 0, 10, 0, flagMeter},
        {"Attack (ms)", 0, 10, 0, flagSquared},
        {"Release (ms)", 1, 1000, 30, flagCubed},
        {"Thres (dB)", -6, 0, -0.5f, 0},
    };
    for (const char* group : {"Low", "High"})
        for (const Parameter& row : groupRows)
            parameters.push_back(
                {std::string(group) + " | " + row.name, row.minValue, row.maxValue, row.value, row.flags});
    parameters.push_back({"Clipper Active", 0, 1, 1, flagSwitch});
    parameters.push_back({"Clipper Hot", 0, 1, 0, flagMeter});
    parameters.push_back({"Clipper Threshold (dB)", -3, 0, -0.1f, 0});
    parameters.push_back({"Clipper Soft (%)", 0, 100, 0, 0});

    // These band compressor settings are not offered as parameters and are set only here. Ratio,
    // threshold, times and output gain follow the band rows.
    for (CompressorProcessor& band : bandCompressors)
        for (auto [index, value] : {std::pair{C::paramInputGain, 0.0f},
                                    {C::paramOversample, 0.0f},
                                    {C::paramRmsWindowMs, 0.0f},
                                    {C::paramSCLowCut, 10.0f},
                                    {C::paramSCHighCut, 25000.0f},
                                    {C::paramSoftknee, 6.0f},
                                    {C::paramLookAhead, 0.0f}})
            band.setPropertyValue(propertyTypeParameter, index, value);
    for (audio::SinExciter& exciter : bandExciters)
        exciter.setShape(1.0f, 0.3f);
    // The limiters get a ratio of 100 and no soft knee. Their input gain, times, threshold and
    // look-ahead come from the group rows.
    for (CompressorProcessor* limiter : {&lowLimiter, &highLimiter})
        for (auto [index, value] : {std::pair{C::paramOutputGain, 0.0f},
                                    {C::paramOversample, 0.0f},
                                    {C::paramRmsWindowMs, 0.0f},
                                    {C::paramSCLowCut, 10.0f},
                                    {C::paramSCHighCut, 25000.0f},
                                    {C::paramRatio, 100.0f},
                                    {C::paramSoftknee, 0.0f}})
            limiter->setPropertyValue(propertyTypeParameter, index, value);

    // Every index goes through once, meters included; the meters fall into cases that do nothing.
    // paramAgcOn comes before paramAgcTarget, so its envelope reset uses the member's initial
    // target, which equals the -18 dB default.
    for (int i = 0; i < numParameters; ++i)
        parameterChanged(i, parameters[size_t(i)].value);
}

MasteringProcessor::~MasteringProcessor() = default;

void MasteringProcessor::getProcessingInfo(ProcessingInfoStruct* processingInfoStruct) const
{
    TESSERA_ASSERT(processingInfoStruct != nullptr);
    if (processingInfoStruct == nullptr)
        return;
    const float lookAheadMs = lowLimiter.getPropertyValue(propertyTypeParameter, C::paramLookAhead);
    // parameterChanged always gives both limiters the same look-ahead, so the low one stands for
    // both. For example, 5 ms at 48 kHz reports 240 samples.
    processingInfoStruct->latencySamples = int(std::round(lookAheadMs * float(sampleRate) * 0.001f));
    processingInfoStruct->tempoSynced = false;
}

bool MasteringProcessor::setFormat(int numIn, int numOut, double rate, int blockSize)
{
    // A refused format leaves prepared as it was. If it was never set, process leaves the audio
    // untouched.
    if (numIn != 2 || numOut != 2 || !isSupportedSampleRate(rate) || blockSize < 1)
        return false;
    Processor::setFormat(numIn, numOut, rate, blockSize);

    agcEnvelope.assign(size_t(blockSize), 0.0f);
    for (int b = 0; b < numBands; ++b)
        for (int c = 0; c < 2; ++c)
        {
            bandSignals[b][c].assign(size_t(blockSize), 0.0f);
            // These pointers reach into the vectors just assigned, so they are recomputed on every
            // setFormat.
            bandChannels[2 * b + c] = bandSignals[b][c].data();
        }

    agcDetector.prepare(2, float(rate));
    splitter.configure(float(rate));
    // Each crossover the splitter holds is set again once configure has taken the new rate.
    for (unsigned i = 0; i < 4; ++i)
        splitter.setCrossoverFreq(i, splitter.getCrossoverFreq(i));
    // The stored frequencies may be unusable at a low rate: bring them in again.
    updateXOvers();
    splitter.reset();

    for (int b = 0; b < numBands; ++b)
    {
        bandCompressors[b].setFormat(2, 2, rate, blockSize);
        bandExciters[b].numChannels = 2;
    }
    lowLimiter.setFormat(2, 2, rate, blockSize);
    highLimiter.setFormat(2, 2, rate, blockSize);
    clipper.numChannels = 2;
    prepared = true;
    return true;
}

void MasteringProcessor::reset()
{
    splitter.reset();
    for (int b = 0; b < numBands; ++b)
    {
        bandWidths[b].reset();
        bandCompressors[b].reset();
        bandExciters[b].reset();
    }
    lowLimiter.reset();
    highLimiter.reset();
    clipper.reset();
    // The AGC keeps its level across a reset, unless bad input has poisoned it:
    // then it restarts at 0 dB gain, as when it is switched on.
    if (!std::isfinite(agcDetector.getEnvelope()))
        agcDetector.setEnvelope(agcTarget);
}

void MasteringProcessor::_updateAgcTimes()
{
    // The gain is target / envelope. The envelope's attack therefore sets how fast the gain falls,
    // and its release how fast it lifts, hence the crossed names.
    agcDetector.setAttackMs(agcFallSeconds * 1000.0f, 0.99f);
    agcDetector.setReleaseMs(agcLiftSeconds * 1000.0f, 0.99f);
}

void MasteringProcessor::parameterChanged(int index, float value)
{
    // Every change made here takes effect at once, without a glide.
    constexpr bool glide = false;
    if (index >= paramFirstBand && index < paramLimiterSplit)
    {
        // Example: index 27 gives band 1 ((27 - 11) / 10) and offset 6, which is bandRelease.
        const int b = (index - paramFirstBand) / numBandParams;
        switch ((index - paramFirstBand) % numBandParams)
        {
        case bandSolo:
            bandSoloOn[b] = value != 0.0f;
            updateBandStates();
            break;
        case bandWidth: bandWidths[b].setWidth(0.01f * value, glide); break;
        case bandRatio: bandCompressors[b].setPropertyValue(propertyTypeParameter, C::paramRatio, value); break;
        case bandThreshold: bandCompressors[b].setPropertyValue(propertyTypeParameter, C::paramThreshold, value); break;
        case bandAttack: bandCompressors[b].setPropertyValue(propertyTypeParameter, C::paramAttack, value); break;
        case bandRelease: bandCompressors[b].setPropertyValue(propertyTypeParameter, C::paramRelease, value); break;
        // The band gain is the band compressor's output gain.
        case bandGain: bandCompressors[b].setPropertyValue(propertyTypeParameter, C::paramOutputGain, value); break;
        case bandExciterDrive: bandExciters[b].setDrive(0.01f * value, glide); break;
        case bandExciterMix: bandExciters[b].setMix(0.01f * value, glide); break;
        default: break; // the meter
        }
        return;
    }

    const auto group = [&](CompressorProcessor& limiter, int k)
    {
        // Maps a group row to a limiter parameter. -1 marks the solo row, which the switch below
        // handles, and the meter row.
        const int target[numGroupParams] = {
            -1, C::paramInputGain, -1, C::paramAttack, C::paramRelease, C::paramThreshold};
        if (target[k] >= 0)
            limiter.setPropertyValue(propertyTypeParameter, target[k], value);
    };

    switch (index)
    {
    case paramAgcOn:
        agcOn = value != 0.0f;
        // A newly started AGC begins at 0 dB gain.
        agcDetector.setEnvelope(agcTarget);
        break;
    case paramAgcTarget:
        agcTarget = dbToGain(value);
        _updateAgcTimes();
        break;
    case paramAgcLiftSpeed:
        agcLiftSeconds = value;
        _updateAgcTimes();
        break;
    case paramAgcFallSpeed:
        agcFallSeconds = value;
        _updateAgcTimes();
        break;
    case paramInputGain: inputGainLinear = dbToGain(value); break;
    case paramCrossoverA:
    case paramCrossoverB:
    case paramCrossoverC:
    case paramCrossoverD:
        crossoverHz[index - paramCrossoverA] = value;
        updateXOvers();
        break;
    case paramLimiterSplit:
        // The value is truncated, e.g. 3.6 gives 3. updateBandStates and _processChunk both read
        // the new split.
        limiterSplit = int(value);
        updateBandStates();
        break;
    case paramLimitersLookAhead:
        lowLimiter.setPropertyValue(propertyTypeParameter, C::paramLookAhead, value);
        highLimiter.setPropertyValue(propertyTypeParameter, C::paramLookAhead, value);
        break;
    case paramLowGroup + groupSolo:
        lowSolo = value != 0.0f;
        updateBandStates();
        break;
    case paramHighGroup + groupSolo:
        highSolo = value != 0.0f;
        updateBandStates();
        break;
    case paramClipperActive: clipperActive = value != 0.0f; break;
    case paramClipperThreshold: clipper.setThreshold(dbToGain(value), glide); break;
    case paramClipperSoft: clipper.setTransitionWidth(0.01f * value, glide); break;
    default:
        // The strict comparisons leave out each group's solo row, which its own case catches. The
        // clipper meter at index 76 matches none of these branches and does nothing.
        if (index > paramLowGroup && index < paramHighGroup)
            group(lowLimiter, index - paramLowGroup);
        else if (index > paramHighGroup && index < paramClipperActive)
            group(highLimiter, index - paramHighGroup);
        else if (index >= numParameters)
            TESSERA_ASSERT(false);
        break; // meters: written by process
    }
}

void MasteringProcessor::updateBandStates()
{
    // When both kinds of solo are on, a band plays only if its own solo and its group's solo are
    // both set. For example, with a split of 3, soloing band 1 and the high group silences every
    // band.
    const int t = limiterSplit;
    bool anyBandSolo = false;
    for (bool solo : bandSoloOn)
        anyBandSolo = anyBandSolo || solo;
    const bool anyGroupSolo = lowSolo || highSolo;
    for (int b = 0; b < numBands; ++b)
    {
        // Band b belongs to the low group when b < t.
        const bool groupSoloOn = b < t ? lowSolo : highSolo;
        if (!anyBandSolo && !anyGroupSolo)
            bandActive[b] = true;
        else if (!anyBandSolo)
            bandActive[b] = groupSoloOn;
        else if (!anyGroupSolo)
            bandActive[b] = bandSoloOn[b];
        else
            bandActive[b] = bandSoloOn[b] && groupSoloOn;
    }
}

void MasteringProcessor::updateXOvers()
{
    // Sorting lets the four crossover parameters come in any order, e.g. A at 5000 Hz and B at 120
    // Hz make 120 Hz the lowest crossover.
    float sorted[4];
    std::copy(std::begin(crossoverHz), std::end(crossoverHz), sorted);
    // Before setFormat the splitter's rate is 0 and nothing is clamped. At 44.1 kHz the limit is
    // 0.45 × 44100 = 19845 Hz.
    std::sort(std::begin(sorted), std::end(sorted));
    // Crossovers above the Nyquist region would give unstable sections (20 kHz at 22.05 kHz).
    if (splitter.getSamplerate() > 0.0f)
        for (float& f : sorted)
            f = std::min(f, 0.45f * splitter.getSamplerate());

    // Raised frequencies from the top down, lowered ones from the bottom up:
    // every intermediate set stays in order, so the splitter's order checks hold.
    for (int i = 3; i >= 0; --i)
        if (sorted[i] > splitter.getCrossoverFreq(unsigned(i)))
            splitter.setCrossoverFreq(unsigned(i), sorted[i]);
    // Example: going from 100, 200, 300, 400 Hz to 250, 260, 270, 280 Hz, the first pass raises
    // the second and then the first, and this pass lowers the third and then the fourth.
    for (int i = 0; i < 4; ++i)
        if (sorted[i] < splitter.getCrossoverFreq(unsigned(i)))
            splitter.setCrossoverFreq(unsigned(i), sorted[i]);
}

void MasteringProcessor::process(float** channels, int numSamples)
{
    // A refused format (mono) reaches here with one channel: leave it alone.
    if (!prepared || channels == nullptr || channels[0] == nullptr || channels[1] == nullptr)
        return;
    for (int done = 0; done < numSamples;)
    {
        // The buffers hold maxBlockSize samples, so longer host blocks go through in pieces. A
        // numSamples of 0 or less does nothing.
        const int n = std::min(maxBlockSize, numSamples - done);
        float* piece[2] = {channels[0] + done, channels[1] + done};
        _processChunk(piece, n);
        done += n;
    }
}

void MasteringProcessor::_processChunk(float** channels, int n)
{
    // 1. AGC: divide by the clamped envelope relative to the target, so it only lifts.
    if (agcOn)
    {
        // With the envelope e clamped between floor and target, the gain target / e is at least 1
        // and at most target / floor, which is 17 dB with the defaults.
        agcDetector.setClamping(agcFloor, agcTarget);
        const float* ins[2] = {channels[0], channels[1]};
        float* outs[1] = {agcEnvelope.data()};
        agcDetector.processBlock(ins, outs, unsigned(n));
        const float* e = agcEnvelope.data();
        // The meters read the chunk's last envelope sample. For example, e at -30 dB with a -18 dB
        // target shows 12 dB of gain.
        _setMeter(paramAgcDetected, 20.0f * std::log10(e[n - 1]));
        const float inverseTarget = 1.0f / agcTarget;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] /= e[i] * inverseTarget;
        _setMeter(paramAgcGain, 20.0f * std::log10(agcTarget / e[n - 1]));
    }
    else
    {
        // With the AGC off, the detected meter rests at the floor.
        _setMeter(paramAgcDetected, 20.0f * std::log10(agcFloor));
        _setMeter(paramAgcGain, 0.0f);
    }

    // 2. Input gain.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            channels[c][i] *= inputGainLinear;

    // 3. Split.
    const float* in[2] = {channels[0], channels[1]};
    // The splitter writes into the separate band buffers, so channels is free to take the output
    // at the end.
    splitter.processBlockStereo(in, bandChannels, unsigned(n));

    // 4. Per band: width, compressor, exciter; inactive bands are silenced.
    for (int b = 0; b < numBands; ++b)
    {
        float* band[2] = {bandChannels[2 * b], bandChannels[2 * b + 1]};
        const int meter = bandParam(b, bandGainReduction);
        if (bandActive[b])
        {
            bandWidths[b].processBlock(band, unsigned(n));
            bandCompressors[b].process(band, n);
            bandExciters[b].processBlock(band, unsigned(n));
            _setMeter(meter, bandCompressors[b].getPropertyValue(propertyTypeParameter, C::paramGainReduction));
        }
        else
        {
            // The whole buffer is cleared, which covers n. This band's width, compressor and
            // exciter do not run, so their state stays where it was.
            for (auto& channel : bandSignals[b])
                std::fill(channel.begin(), channel.end(), 0.0f);
            _setMeter(meter, 0.0f);
        }
    }

    // 5. Regroup: bands below the split into band 0, the others into band t.
    const int t = std::clamp(limiterSplit, 1, numBands);
    for (int b = 1; b < t; ++b)
        addInto(bandSignals[0], bandSignals[b], n);
    for (int b = t + 1; b < numBands; ++b)
        addInto(bandSignals[t], bandSignals[b], n);

    // 6, 7. The group limiters, then the sum in band 0.
    float* low[2] = {bandChannels[0], bandChannels[1]};
    lowLimiter.process(low, n);
    _setMeter(paramLowGroup + groupGainReduction,
              lowLimiter.getPropertyValue(propertyTypeParameter, C::paramGainReduction));
    // With a split of 5 every band is in the low group. The high limiter is then skipped, and its
    // meter keeps its last value.
    if (t < numBands)
    {
        float* high[2] = {bandChannels[2 * t], bandChannels[2 * t + 1]};
        highLimiter.process(high, n);
        _setMeter(paramHighGroup + groupGainReduction,
                  highLimiter.getPropertyValue(propertyTypeParameter, C::paramGainReduction));
        // From here, band 0's buffers hold the whole mix.
        addInto(bandSignals[0], bandSignals[t], n);
    }

    // 8. Output, through the clipper when it is on.
    if (clipperActive)
    {
        const float* sum[2] = {bandChannels[0], bandChannels[1]};
        // The clipper reads the mix and writes straight into the output channels.
        clipper.processBlock(sum, channels, unsigned(n));
        _setMeter(paramClipperHot, clipper.clipped ? 1.0f : 0.0f);
    }
    else
    {
        for (int c = 0; c < 2; ++c)
            std::memcpy(channels[c], bandChannels[c], sizeof(float) * size_t(n));
    }
}

} // namespace tessera::dspprocessors
