/*
 * Collects one callback's outputs in an interleaved float block and writes them to a 16-bit file.
 * For each callback the order is clear, capture as often as the engine writes outputs, then
 * append; finish closes the file after the last one. The block is reused, so without clear,
 * samples of the previous callback would remain wherever nothing new is written.
 */
#include "engine/audio_io/TestCapture.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/FloatControlWord.h"

#include <algorithm>

namespace kst::preferences {

namespace {

constexpr std::uint32_t FLUSH_DENORMALS =
    engine::FloatControlWord::FLUSH_TO_ZERO | engine::FloatControlWord::DENORMALS_ARE_ZERO;

} // namespace

TestCapture::TestCapture(const base::core::String& path, std::uint32_t channels, std::uint32_t sampleRate,
                         std::uint32_t callbackFrames)
    : mChannels(channels),
      mCallbackFrames(callbackFrames),
      mCaptured(new float[std::size_t{channels} * callbackFrames]())
{
    engine::SampleFileFormat format;
    format.sampleFormat = engine::WaveSampleFile::SAMPLE_FORMAT_INT16;
    format.channelCount = channels;
    format.sampleRate = sampleRate;
    // The format must be set before open, which writes the header from it.
    mFile.setFormat(format);
    mFile.open(path, 0, engine::WaveSampleFile::MODE_WRITE);
}

void TestCapture::clear() noexcept
{
    std::fill_n(mCaptured.get(), std::size_t{mChannels} * mCallbackFrames, 0.0f);
}

void TestCapture::capture(const engine::AudioBuffer& buffer, const std::int32_t* channelMap,
                          std::uint32_t channelCount, std::uint32_t frames, std::uint32_t frameOffset) noexcept
{
    // Also keeps the unsigned subtraction below from wrapping round to a huge frame count.
    if (frameOffset >= mCallbackFrames) {
        return;
    }
    const std::uint32_t count = std::min({frames, mCallbackFrames - frameOffset,
                                          static_cast<std::uint32_t>(std::max(buffer.getCapacity(), 0))});
    const std::uint32_t channels = std::min(channelCount, static_cast<std::uint32_t>(std::max(buffer.getChannelCount(), 0)));
    // A constant buffer's one frame stands for all of them: stride 0 reads it again for every frame.
    const auto stride = static_cast<std::uint32_t>(std::max(buffer.getStride(), 0));
    const float* const samples = buffer.getSamples();
    for (std::uint32_t i = 0; i < channels; ++i) {
        // Index i selects the buffer's channel, the map's entry the file's channel; unmapped
        // negative entries are skipped.
        const std::int32_t channel = channelMap[i];
        if (channel < 0 || static_cast<std::uint32_t>(channel) >= mChannels) {
            continue;
        }
        // In a stereo file, frame offset 64 and channel 1 start at sample 64 * 2 + 1 = 129, and
        // the next frame lands at 131.
        float* const target = mCaptured.get() + std::size_t{frameOffset} * mChannels + channel;
        for (std::uint32_t j = 0; j < count; ++j) {
            target[std::size_t{j} * mChannels] = samples[std::size_t{j} * stride + i];
        }
    }
}

void TestCapture::append(std::uint32_t frames)
{
    const engine::RealtimeFloatScope floatMode(FLUSH_DENORMALS);
    // The limit keeps the write from reading past the end of the block.
    mFile.writeFrames(mCaptured.get(), std::min(frames, mCallbackFrames));
}

void TestCapture::finish()
{
    mFile.close();
}

} // namespace kst::preferences
