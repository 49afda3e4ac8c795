/*
 * Opens audio files for reading by trying each known format on the file's bytes, and makes WAV
 * writers on a given stream. The whole-file helpers build on these two to load a file into a
 * buffer or save a buffer to a file. Every failure returns null or false and puts a one-line
 * reason in the error out-parameter. A stream passes to the reader or writer only once creation
 * succeeds; on any failing path, the unique_ptr still deletes it.
 */
#include "AudioFiles.h"

#include <vector>

namespace Vantor::Host
{

std::unique_ptr<juce::AudioFormatReader> openAudioFile(const juce::File& file, juce::String& error)
{
    if (!file.existsAsFile())
    {
        error = "Input file not found: " + file.getFullPathName();
        return nullptr;
    }
    std::unique_ptr<juce::FileInputStream> stream = file.createInputStream();
    if (stream == nullptr || stream->failedToOpen())
    {
        error = "Cannot read input file: " + file.getFullPathName();
        return nullptr;
    }

    // Judged by content, not by name: a renamed file still opens.
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    std::vector<juce::AudioFormat*> formats{&wav, &aiff};
#if JUCE_USE_FLAC
    juce::FlacAudioFormat flac;
    formats.push_back(&flac);
#endif
    for (juce::AudioFormat* format : formats)
    {
        // Rewinds the stream, because a format that just failed may have read past the start.
        stream->setPosition(0);
        // Passing false keeps the stream alive after a failed probe, so the next format can try
        // it. The first format that succeeds wins, in the order WAV, AIFF, then FLAC.
        if (std::unique_ptr<juce::AudioFormatReader> reader{format->createReaderFor(stream.get(), false)})
        {
            // Releasing here avoids a double delete, since the reader now frees the stream.
            stream.release(); // the reader owns it now
            // Returning here destroys the reader, and the stream with it.
            if (reader->numChannels < 1 || reader->sampleRate <= 0.0)
            {
                error = "Input file has no audio: " + file.getFullPathName();
                return nullptr;
            }
            return reader;
        }
    }
    error = "Unknown audio format (expected " + juce::String(JUCE_USE_FLAC ? "WAV, AIFF or FLAC" : "WAV or AIFF") +
            "): " + file.getFullPathName();
    return nullptr;
}

std::unique_ptr<juce::AudioFormatWriter> createWavWriter(std::unique_ptr<juce::OutputStream> stream, double sampleRate,
                                                         int numChannels, int bits, juce::String& error)
{
    if (stream == nullptr)
    {
        error = "Cannot open the output for writing";
        return nullptr;
    }
    // Any other depth is refused before a writer is tried.
    if (bits != 24 && bits != 32)
    {
        error = "Unsupported bit depth " + juce::String(bits) + " (use 24 or 32)";
        return nullptr;
    }
    juce::WavAudioFormat wav;
    // JUCE's WAV writer stores 32-bit samples as IEEE floats.
    std::unique_ptr<juce::AudioFormatWriter> writer{wav.createWriterFor(
        stream.get(), sampleRate, juce::AudioChannelSet::canonicalChannelSet(numChannels), bits, {}, 0)};
    // On this path the stream is still owned by the unique_ptr, which deletes it on return.
    if (writer == nullptr)
    {
        error = "Cannot write a WAV file with " + juce::String(numChannels) + " channels at " +
                juce::String(sampleRate) + " Hz";
        return nullptr;
    }
    stream.release(); // the writer owns it now
    return writer;
}

bool readWholeFile(const juce::File& file, juce::AudioBuffer<float>& audio, double& sampleRate, juce::String& error)
{
    std::unique_ptr<juce::AudioFormatReader> reader = openAudioFile(file, error);
    if (reader == nullptr)
        return false;
    audio.setSize(int(reader->numChannels), int(reader->lengthInSamples));
    sampleRate = reader->sampleRate;
    // The buffer was sized to the reader's channel count and length, so a single read fills it
    // entirely.
    if (!reader->read(&audio, 0, int(reader->lengthInSamples), 0, true, true))
    {
        error = "Cannot read the audio of " + file.getFullPathName();
        return false;
    }
    return true;
}

bool writeWholeFile(const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate, int bits,
                    juce::String& error)
{
    // Deleting first makes the file start empty, since a JUCE file output stream writes at the end
    // of an existing file.
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer =
        createWavWriter(file.createOutputStream(), sampleRate, audio.getNumChannels(), bits, error);
    if (writer == nullptr)
        return false;
    // A failed write still returns the writer, which closes the file as it goes out of scope.
    if (!writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()))
    {
        error = "Cannot write " + file.getFullPathName();
        return false;
    }
    return true;
}

} // namespace Vantor::Host
