/*
 * Mixes a mono or stereo signal to interleaved stereo, with volume, pan and an optional crossfader
 * gain applied frame by frame. chooseProcessFunc picks one of three entries, which differ in the
 * stereo flag and the side they pass to mix. mix settles silence and constant products itself and
 * hands the rest to mixBlock, which selects a loop with fixed or runtime strides. A stride of 0
 * makes an input repeat its first frame, so the same loop serves constant and moving inputs.
 */
#include "engine/dsp/processors/MixerModuleProcessor.h"

#include "engine/dsp/processors/PortLayoutSupport.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace engine {

namespace {

inline float panGain(float x) noexcept
{
    // Called with 1 - pan for the left and 1 + pan for the right: x = 0 gives 0, the centre x = 1
    // about 1.0002, and full pan x = 2 about 1.64.
    return 1.1805121f * x - 0.180356f * x * x;
}

/// Where the function reads: the audio's right channel is its left one for mono.
struct MixSources {
    const float* audio;
    std::size_t rightOffset;
    const float* volume;
    const float* pan;
    // Null unless the block fades, so only the FADE loops may read it.
    const float* fader;
    float side;
};

struct RuntimeStrides {
    std::size_t audio;
    std::size_t volume;
    std::size_t pan;
    std::size_t fader;
};

/// Every input per frame: the strides are constants, so the loop vectorises.
template <std::size_t AUDIO>
struct DenseStrides {
    static constexpr std::size_t audio = AUDIO;
    static constexpr std::size_t volume = 1;
    static constexpr std::size_t pan = 1;
    static constexpr std::size_t fader = 1;
};

template <bool PAN, bool FADE, typename Strides>
void mixFrames(const MixSources& in, const Strides& strides, float* out, std::uint32_t frames) noexcept
{
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float volume = in.volume[frame * strides.volume];
        float left = in.audio[frame * strides.audio] * volume;
        float right = in.audio[frame * strides.audio + in.rightOffset] * volume;
        if constexpr (PAN) {
            const float pan = in.pan[frame * strides.pan];
            left *= panGain(1.0f - pan);
            right *= panGain(1.0f + pan);
        }
        if constexpr (FADE) {
            // With side 1 a crossfader of -1 gives 0, -0.5 gives 1.5 * 0.25 = 0.375, and 0 is
            // capped at 1; side -1 mirrors this.
            const float distance = 1.0f + in.side * in.fader[frame * strides.fader];
            const float factor = std::min(1.0f, 1.5f * distance * distance);
            left *= factor;
            right *= factor;
        }
        out[2 * frame] = left;
        out[2 * frame + 1] = right;
    }
}

template <bool PAN, bool FADE>
void mixBlock(const MixSources& in, const RuntimeStrides& strides, bool stereo, float* out,
              std::uint32_t frames) noexcept
{
    // A pan or fader that the loop does not read must not keep it from the fixed strides, so their
    // strides count only when PAN or FADE is set.
    const bool dense = strides.volume == 1 && (!PAN || strides.pan == 1) && (!FADE || strides.fader == 1);
    if (dense && strides.audio == 2 && stereo) {
        mixFrames<PAN, FADE>(in, DenseStrides<2>{}, out, frames);
    } else if (dense && strides.audio == 1 && !stereo) {
        mixFrames<PAN, FADE>(in, DenseStrides<1>{}, out, frames);
    } else {
        mixFrames<PAN, FADE>(in, strides, out, frames);
    }
}

bool isConstantZero(const AudioBuffer& buffer) noexcept
{
    const float* samples = buffer.getSamples();
    // A constant buffer repeats one frame, so one sample per channel decides.
    return buffer.isConstant() &&
           std::all_of(samples, samples + std::max(buffer.getChannelCount(), 1), [](float x) { return x == 0.0f; });
}

void setConstantStereo(AudioBuffer& out, float left, float right) noexcept
{
    float* samples = out.getSamples();
    // Left and right alternate through one whole vector, and stride 0 then lets it stand for every
    // frame of the block.
    for (std::uint32_t i = 0; i < AudioBuffer::VECTOR_FLOATS; i += 2) {
        samples[i] = left;
        samples[i + 1] = right;
    }
    out.setStride(0);
}

/// The inport's buffer, or a constant zero one of the channels when it is unconnected.
const AudioBuffer& bufferOrSilence(const AudioInport& inport, std::uint32_t channels)
{
    const AudioBuffer* buffer = inport.getBuffer();
    return buffer != nullptr ? *buffer : *AudioOutport::getSilentOutport(channels)->getBuffer();
}

} // namespace

MixerModuleProcessor::MixerModuleProcessor(const ProcessorPortLayout& layout)
    : mOutput(channelsOfFirst(layout.outportCodes) == 0 ? 0 : getBlockFrames(layout.oversamplingShift),
              channelsOfFirst(layout.outportCodes)),
      mStereoInput(channelsOfFirst(layout.inportCodes) == 2)
{
}

Inport* MixerModuleProcessor::getInport(std::uint32_t index)
{
    switch (index) {
    case AUDIO_INPORT: return &mAudio;
    case VOLUME_INPORT: return &mVolume;
    case PAN_INPORT: return &mPan;
    case CROSSFADE_MODE_INPORT: return &mCrossfadeMode;
    default: return nullptr;
    }
}

Outport* MixerModuleProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

bool MixerModuleProcessor::isInportOptional(std::uint32_t index) const
{
    return index == CROSSFADE_MODE_INPORT;
}

void MixerModuleProcessor::onInportConnected(std::uint32_t)
{
    // The choice of entry depends on whether the crossfade mode inport is connected, so it is made
    // again when connections change.
    updateProcessFunc(nullptr);
}

void MixerModuleProcessor::onInportDisconnected(std::uint32_t)
{
    updateProcessFunc(nullptr);
}

ProcessableAndProcessFunc MixerModuleProcessor::chooseProcessFunc(ProcessableOptions*)
{
    const AudioBuffer* output = mOutput.getBuffer();
    // The output is written as interleaved stereo; a buffer of another width would overflow.
    if (output == nullptr || output->getChannelCount() != 2) {
        return {};
    }
    // This entry ignores mStereoInput; mix copes with a mono buffer there by reading its one
    // channel for both sides.
    if (mCrossfadeMode.isConnected()) {
        return ProcessableAndProcessFunc::of(this, &MixerModuleProcessor::processCrossfade);
    }
    return mStereoInput ? ProcessableAndProcessFunc::of(this, &MixerModuleProcessor::processStereo)
                        : ProcessableAndProcessFunc::of(this, &MixerModuleProcessor::processMono);
}

void MixerModuleProcessor::processMono(const Context* context)
{
    mix(context, false, 0.0f);
}

void MixerModuleProcessor::processStereo(const Context* context)
{
    mix(context, true, 0.0f);
}

void MixerModuleProcessor::processCrossfade(const Context* context)
{
    const EventBufferBase* modes = mCrossfadeMode.getBuffer();
    // Only the block's last record counts, and it holds for the whole block; a block without
    // records keeps the earlier mMode. The value lies behind the first 4 bytes, so records under 8
    // bytes are passed over.
    if (modes != nullptr && modes->getCount() != 0 && modes->getElementSize() >= 8) {
        std::memcpy(&mMode, static_cast<const std::byte*>(modes->getRecord(modes->getCount() - 1u)) + 4,
                    sizeof(mMode));
    }
    // Side 0 means no fade; a mode other than CROSSFADE_AB and CROSSFADE_B takes side -1.
    mix(context, true, mMode == CROSSFADE_AB ? 0.0f : (mMode == CROSSFADE_B ? 1.0f : -1.0f));
}

void MixerModuleProcessor::mix(const Context* context, bool stereo, float side)
{
    const std::uint32_t frames = context->blockFrames;
    const AudioBuffer& audio = bufferOrSilence(mAudio, stereo ? 2 : 1);
    const AudioBuffer& volume = bufferOrSilence(mVolume, 1);
    const AudioBuffer& pan = bufferOrSilence(mPan, 1);
    AudioBuffer& out = *mOutput.getBuffer();
    if (isConstantZero(audio)) {
        setConstantStereo(out, 0.0f, 0.0f);
        return;
    }
    // A side without a crossfader buffer sits at crossfader 0, where the fade factor is 1.
    const AudioBuffer* fader = context->crossfader;
    const bool fade = side != 0.0f && fader != nullptr;
    const MixSources sources{audio.getSamples(), stereo && audio.getChannelCount() > 1 ? 1u : 0u,
                             volume.getSamples(), pan.getSamples(), fade ? fader->getSamples() : nullptr, side};
    const RuntimeStrides strides{static_cast<std::size_t>(audio.getStride()),
                                 static_cast<std::size_t>(volume.getStride()),
                                 static_cast<std::size_t>(pan.getStride()),
                                 fade ? static_cast<std::size_t>(fader->getStride()) : 0u};
    float* samples = out.getSamples();
    if (fade) {
        mixBlock<true, true>(sources, strides, stereo, samples, frames);
    } else if (stereo && side == 0.0f && isConstantZero(pan)) {
        // One product per side is enough here, and the output stays marked as constant for its
        // readers.
        if (audio.isConstant() && volume.isConstant()) {
            setConstantStereo(out, sources.audio[0] * sources.volume[0], sources.audio[sources.rightOffset] *
                                                                             sources.volume[0]);
            return;
        }
        mixBlock<false, false>(sources, strides, stereo, samples, frames);
    } else {
        mixBlock<true, false>(sources, strides, stereo, samples, frames);
    }
    // The constant paths leave stride 0 behind, so a block written frame by frame must set 2
    // again.
    out.setStride(2);
}

} // namespace engine
