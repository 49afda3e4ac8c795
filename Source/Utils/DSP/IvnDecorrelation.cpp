#include "Utils/DSP/IvnDecorrelation.h"

#include "CoreUtils/Utils/Assert.h"

namespace tessera::audio
{

void ImprovedVelvetNoiseDecorrelation::configure(int sequence_number, double sampleRate, int blockSize)
{
    TESSERA_ASSERT(sequence_number >= 0 && sequence_number < 64);
    // A bad number would index the tables out of range: keep the taps as they are.
    if (sequence_number < 0 || sequence_number >= ivnNumSequences)
        return;

    prepare(blockSize, static_cast<int>(0.03 * sampleRate));
    clearImpulses();
    _impulses.reserve(ivnNumTaps);
    for (int t = 0; t < ivnNumTaps; ++t)
    {
        const float seconds = 0.001f * ivn15_ms[sequence_number][t];
        appendImpulse(static_cast<int>(seconds * sampleRate + 0.5), ivn15_gn[sequence_number][t]);
    }
}

} // namespace tessera::audio
