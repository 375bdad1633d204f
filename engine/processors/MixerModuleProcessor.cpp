/*
 * Turns a strip's mono or stereo audio into interleaved stereo with volume, pan and crossfader
 * gains. Each process function settles only the input width and the crossfader side, then calls
 * mix, which gathers the sources with their strides and chooses which gain stages are needed.
 * mixBlock gives the block to the vector kernel when the memory layout suits it and finishes any
 * remaining frames in mixFrames. Stride 0 stands for a constant buffer throughout, so one loop can
 * read constant and per-frame signals alike. The choice of function depends on whether the
 * crossfade mode is connected, so it is renewed whenever a connection changes.
 */
#include "engine/processors/MixerModuleProcessor.h"

#include "engine/processors/PortLayoutSupport.h"

#include "engine/dsp/VectorKernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace engine {

namespace {

// The argument runs from 0 to 2 for a pan of -1 to 1: 0 gives 0, the centre value 1 gives about
// 1.00016, and 2 gives about 1.6396.
inline float panGain(float x) noexcept
{
    return 1.1805121f * x - 0.180356f * x * x;
}

/// Where the function reads: the audio's right channel is its left one for mono.
struct MixSources {
    const float* audio;
    // 1 for interleaved stereo; 0 makes the right channel read the same sample as the left.
    std::size_t rightOffset;
    const float* volume;
    const float* pan;
    // Null when no fade applies.
    const float* fader;
    float side;
};

// Floats to advance per frame; 0 rereads the same value for the whole block.
struct RuntimeStrides {
    std::size_t audio;
    std::size_t volume;
    std::size_t pan;
    std::size_t fader;
};

// PAN and FADE are fixed at compile time, so an unused stage costs nothing in the loop and its
// pointer is not read. The output must not overlap the sources, as the __restrict pointers
// promise.
template <bool PAN, bool FADE, typename Strides>
void mixFrames(const MixSources& in, const Strides& strides, float* __restrict out, std::uint32_t frames) noexcept
{
    // Locals, so that the stores to out cannot be taken for stores to the sources' fields.
    const float* __restrict audio = in.audio;
    const float* __restrict volumes = in.volume;
    const float* __restrict pans = in.pan;
    const float* __restrict fader = in.fader;
    const std::size_t rightOffset = in.rightOffset;
    const float side = in.side;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        const float volume = volumes[frame * strides.volume];
        float left = audio[frame * strides.audio] * volume;
        float right = audio[frame * strides.audio + rightOffset] * volume;
        if constexpr (PAN) {
            const float pan = pans[frame * strides.pan];
            left *= panGain(1.0f - pan);
            right *= panGain(1.0f + pan);
        }
        if constexpr (FADE) {
            // For side A (side = -1) a crossfader at 0 gives 1.5, cut to 1; at 0.5 the factor is
            // 1.5 × 0.25 = 0.375, and at 1 it is 0. Side B mirrors this, reaching 0 at -1.
            const float distance = 1.0f + side * fader[frame * strides.fader];
            const float factor = std::min(1.0f, 1.5f * distance * distance);
            left *= factor;
            right *= factor;
        }
        out[2 * frame] = left;
        out[2 * frame + 1] = right;
    }
}

/// The sources from the frame on.
MixSources advanced(const MixSources& in, const RuntimeStrides& strides, std::size_t frame) noexcept
{
    // Each pointer moves by its own stride, so a constant source stays where it is. Only the fader
    // can be null, and it then stays null.
    return {in.audio + frame * strides.audio, in.rightOffset, in.volume + frame * strides.volume,
            in.pan + frame * strides.pan, in.fader != nullptr ? in.fader + frame * strides.fader : nullptr, in.side};
}

template <bool PAN, bool FADE>
void mixBlock(const MixSources& in, const RuntimeStrides& strides, bool stereo, float* out,
              std::uint32_t frames) noexcept
{
    // Only the controls in use count here. A mix of both kinds, such as a constant volume with a
    // moving pan, is neither dense nor constant and goes to the per-frame loop.
    const bool dense = strides.volume == 1 && (!PAN || strides.pan == 1) && (!FADE || strides.fader == 1);
    // Constant volume, pan and crossfader (a strip nobody moves): the kernel works their gains out once.
    const bool constant = strides.volume == 0 && (!PAN || strides.pan == 0) && (!FADE || strides.fader == 0);
    std::uint32_t done = 0;
    // The kernel takes packed stereo or packed mono. Constant audio (stride 0), or mono audio in a
    // stereo call as the crossfade function can produce, leaves done at 0, and the loop below does
    // the whole block.
    if ((dense || constant) &&
        ((strides.audio == 2 && stereo && in.rightOffset == 1) || (strides.audio == 1 && !stereo))) {
        // Null pan or fader pointers tell the kernel to leave out that stage. It returns how many
        // frames it wrote, which may be fewer than asked.
        done = mixToStereo({in.audio, stereo, in.volume, PAN ? in.pan : nullptr, FADE ? in.fader : nullptr, in.side,
                            constant},
                           out, frames);
    }
    // Blocks of whole groups (the usual lengths) leave no rest, and then skip the per-frame loop's setup.
    if (done < frames) {
        // Had the kernel done 64 of 70 frames, this would write frames 64 to 69, starting at float
        // 128 of the output.
        mixFrames<PAN, FADE>(advanced(in, strides, done), strides, out + 2 * std::size_t{done}, frames - done);
    }
}

bool isConstantZero(const AudioBuffer& buffer) noexcept
{
    const float* samples = buffer.getSamples();
    // A per-frame buffer that happens to hold zeros is not recognised, which costs time but does
    // not change the result. At least one sample is tested, because all_of over an empty range
    // would be true.
    return buffer.isConstant() &&
           std::all_of(samples, samples + std::max(buffer.getChannelCount(), 1), [](float x) { return x == 0.0f; });
}

void setConstantStereo(AudioBuffer& out, float left, float right) noexcept
{
    float* samples = out.getSamples();
    // The whole vector is filled, not just one frame, because a constant buffer is read as a full
    // vector, as the copies of constant input in the other processors show.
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

// The input width is fixed here from the first inport code; it picks between the mono and stereo
// functions later.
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

// Connecting the crossfade mode calls for processCrossfade in place of the mono or stereo
// function, so the function is chosen anew.
void MixerModuleProcessor::onInportConnected(std::uint32_t)
{
    updateProcessFunc(nullptr);
}

// Losing the mode leads back to the mono or stereo function. mMode is not reset, so a stream
// connected later without events takes up the earlier mode.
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
    // A connected mode takes precedence over the input width, since processCrossfade handles both
    // widths.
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
    // The mode is the four bytes at offset 4 of the last record, so a record shorter than 8 bytes
    // is ignored and mMode stays as it was.
    if (modes != nullptr && modes->getCount() != 0 && modes->getElementSize() >= 8) {
        std::memcpy(&mMode, static_cast<const std::byte*>(modes->getRecord(modes->getCount() - 1u)) + 4,
                    sizeof(mMode));
    }
    // Mode 1 gives side 0 and mode 2 gives +1; mode 0 and every other value give -1. The call
    // always says stereo, and mix handles mono audio by giving both channels the same sample.
    mix(context, true, mMode == CROSSFADE_AB ? 0.0f : (mMode == CROSSFADE_B ? 1.0f : -1.0f));
}

void MixerModuleProcessor::mix(const Context* context, bool stereo, float side)
{
    const std::uint32_t frames = context->blockFrames;
    const AudioBuffer& audio = bufferOrSilence(mAudio, stereo ? 2 : 1);
    // An unconnected volume reads as 0 and mutes the strip, while an unconnected pan reads as 0
    // and so sits at the centre.
    const AudioBuffer& volume = bufferOrSilence(mVolume, 1);
    const AudioBuffer& pan = bufferOrSilence(mPan, 1);
    AudioBuffer& out = *mOutput.getBuffer();
    // Silent audio stays silent under any gain, so this exit comes before the controls are looked
    // at.
    if (isConstantZero(audio)) {
        setConstantStereo(out, 0.0f, 0.0f);
        return;
    }
    // A side without a crossfader buffer sits at crossfader 0, where the fade factor is 1.
    const AudioBuffer* fader = context->crossfader;
    const bool fade = side != 0.0f && fader != nullptr;
    // The right offset depends on the buffer's actual channel count as well, so that a one-channel
    // buffer in a stereo call is not read past its sample.
    const MixSources sources{audio.getSamples(), stereo && audio.getChannelCount() > 1 ? 1u : 0u,
                             volume.getSamples(), pan.getSamples(), fade ? fader->getSamples() : nullptr, side};
    const RuntimeStrides strides{static_cast<std::size_t>(audio.getStride()),
                                 static_cast<std::size_t>(volume.getStride()),
                                 static_cast<std::size_t>(pan.getStride()),
                                 fade ? static_cast<std::size_t>(fader->getStride()) : 0u};
    float* samples = out.getSamples();
    // Fading always includes the pan law, even at centre pan; only an unfaded stereo call can
    // leave it out.
    if (fade) {
        mixBlock<true, true>(sources, strides, stereo, samples, frames);
    } else if (stereo && side == 0.0f && isConstantZero(pan)) {
        // With both constant, one product per channel describes the whole block: a left sample of
        // 0.5 at volume 0.5 gives a constant 0.25.
        if (audio.isConstant() && volume.isConstant()) {
            setConstantStereo(out, sources.audio[0] * sources.volume[0], sources.audio[sources.rightOffset] *
                                                                             sources.volume[0]);
            return;
        }
        mixBlock<false, false>(sources, strides, stereo, samples, frames);
    } else {
        mixBlock<true, false>(sources, strides, stereo, samples, frames);
    }
    // Marks the output as per-frame again, since an earlier block may have left it constant with
    // stride 0.
    out.setStride(2);
}

} // namespace engine
