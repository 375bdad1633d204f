/*
 * Renders one voice of the oscillator atom block by block. The constructor readies the oscillator,
 * and each process call then hands it the block's control buffers, detune and voice count before
 * any sound is made. Rendering goes in chunks that are cut short at reset events, so a reset lands
 * on its exact frame. The last finite pitch and detune are kept between blocks and stand in for
 * non-finite samples.
 */
#include "engine/atoms/SurgeClassicOscillatorAtomProcessor.h"

#include "engine/processors/PortLayoutSupport.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>

namespace kst::common_atoms {

namespace {

constexpr float INITIAL_PITCH = 50.0f;

std::uint32_t outputChannels(const engine::ProcessorPortLayout& layout) noexcept
{
    return engine::channelsOfFirst(layout.outportCodes);
}

} // namespace

// An output without channels is given no frames either. The oscillator runs at the oversampled
// rate and owns the random state taken here, so later restarts need nothing from outside.
SurgeClassicOscillatorAtomProcessor::SurgeClassicOscillatorAtomProcessor(const engine::ProcessorPortLayout& layout)
    : mOutput(outputChannels(layout) == 0 ? 0 : getBlockFrames(layout.oversamplingShift), outputChannels(layout)),
      mOscillator(static_cast<float>(engine::framesPerSecondAtShift(layout.oversamplingShift)),
                  platform::takeRandomState())
{
    mOscillator.setControls(&inputBuffer(SHAPE_INPORT), &inputBuffer(WIDTH1_INPORT), &inputBuffer(WIDTH2_INPORT),
                            &inputBuffer(SUB_INPORT), &inputBuffer(SYNC_INPORT), 0);
    mOscillator.init(INITIAL_PITCH);
}

// Indices 0 to 6 address the audio array directly, so VOICE_COUNT_INPORT must stay equal to the
// array's size; raising it alone would hand out pointers beyond the array.
engine::Inport* SurgeClassicOscillatorAtomProcessor::getInport(std::uint32_t index)
{
    if (index < VOICE_COUNT_INPORT) {
        return &mAudioInputs[index];
    }
    switch (index) {
    case VOICE_COUNT_INPORT: return &mVoiceCountInput;
    case RESET_INPORT: return &mResetInput;
    default: return nullptr;
    }
}

engine::Outport* SurgeClassicOscillatorAtomProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

// Only marks the restart: init needs the pitch at frame 0 of the block that follows, which is not
// known here.
void SurgeClassicOscillatorAtomProcessor::stop()
{
    mRestart = true;
}

engine::ProcessableAndProcessFunc SurgeClassicOscillatorAtomProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &SurgeClassicOscillatorAtomProcessor::process);
}

bool SurgeClassicOscillatorAtomProcessor::isInportOptional(std::uint32_t index) const
{
    return index == VOICE_COUNT_INPORT || index == RESET_INPORT;
}

const engine::AudioBuffer& SurgeClassicOscillatorAtomProcessor::inputBuffer(std::uint32_t inport) const noexcept
{
    const engine::AudioBuffer* buffer = mAudioInputs[inport].getBuffer();
    return buffer != nullptr ? *buffer : *engine::AudioOutport::getSilentOutport(1)->getBuffer();
}

// An unconnected inport reads silence, and 0 is finite, so it replaces the initial pitch of 50.
float SurgeClassicOscillatorAtomProcessor::pitchAt(std::uint32_t frame) noexcept
{
    const float pitch = sampleAtFrame(inputBuffer(PITCH_INPORT), frame);
    if (std::isfinite(pitch)) {
        mLastPitch = pitch;
    }
    return mLastPitch;
}

void SurgeClassicOscillatorAtomProcessor::updateVoiceCount()
{
    std::int32_t count = 1;
    if (mVoiceCountInput.isConnected()) {
        // A connected stream that holds no record yet keeps the count in force.
        const engine::EventBufferBase* events = mVoiceCountInput.getBuffer();
        // The element size is checked before the cast below, since a stream of other records would
        // be read as garbage.
        if (events == nullptr || events->getCount() == 0 || events->getElementSize() != sizeof(engine::IntEvent)) {
            return;
        }
        // The last record decides for the whole block; earlier ones in the same block have no
        // effect.
        const std::int32_t value =
            static_cast<const engine::IntEvent*>(events->getRecord(events->getCount() - 1u))->value;
        // With a maximum of 16, a value of 20 gives 16, 15 stays 15, and 1, 0 or −3 give 1.
        count = value > osc_super::MAX_VOICES - 1 ? osc_super::MAX_VOICES : (value < 2 ? 1 : value);
    }
    if (count != mOscillator.getVoiceCount()) {
        mOscillator.setVoiceCount(count);
        mOscillator.updateVoiceLayout();
    }
}

void SurgeClassicOscillatorAtomProcessor::process(const engine::Context* context)
{
    engine::AudioBuffer* output = mOutput.getBuffer();
    if (output == nullptr) {
        return;
    }
    const std::uint32_t frames =
        std::min(context->blockFrames, static_cast<std::uint32_t>(std::max(output->getCapacity(), 0)));
    if (frames == 0) {
        return;
    }
    mOscillator.setControls(&inputBuffer(SHAPE_INPORT), &inputBuffer(WIDTH1_INPORT), &inputBuffer(WIDTH2_INPORT),
                            &inputBuffer(SUB_INPORT), &inputBuffer(SYNC_INPORT), frames);
    // Needs at least one frame: the early return above keeps frames − 1 from wrapping around.
    const float detune = sampleAtFrame(inputBuffer(DETUNE_INPORT), frames - 1);
    if (std::isfinite(detune)) {
        mLastDetune = detune;
    }
    mOscillator.setDetune(mLastDetune);
    updateVoiceCount();
    if (mRestart) {
        mOscillator.init(pitchAt(0));
        mRestart = false;
    }

    // Reset times are in 1/256 frame; a negative one (a record carried over from before the block) is skipped.
    const engine::EventBufferBase* resets = mResetInput.getBuffer();
    const std::uint32_t resetCount = resets != nullptr ? resets->getCount() : 0;
    std::uint32_t resetIndex = 0;
    const auto nextReset = [&]() -> std::uint32_t {
        while (resetIndex < resetCount && resets->getTime(resetIndex) < 0) {
            ++resetIndex;
        }
        // Shifting by 8 drops the fraction: time 2600 falls on frame 10. With no record left,
        // frames + 1 lies beyond the end of any chunk, so no reset is triggered.
        return resetIndex < resetCount ? static_cast<std::uint32_t>(resets->getTime(resetIndex) >> 8) : frames + 1;
    };
    std::uint32_t next = nextReset();

    const auto channels = static_cast<std::uint32_t>(output->getChannelCount());
    output->setStride(static_cast<std::int32_t>(channels));
    float* samples = output->getSamples();
    std::uint32_t position = 0;
    while (position < frames) {
        const float pitch = pitchAt(position);
        const std::uint32_t length = std::min(frames - position, CHUNK_FRAMES);
        // In a block of 64 with a reset at frame 40, the first chunk covers 0 to 31, the second is
        // cut to 32 to 39, and a third starts at 40 with its pitch read afresh. A reset exactly at
        // a chunk's end waits for the next pass, where there is nothing to render before it.
        if (position + length > next) {
            // Records out of time order reset where the rendering stands instead of going back.
            next = std::max(next, position);
            if (next > position) {
                mOscillator.processBlock(position, next - position, samples + std::size_t{channels} * position,
                                         channels, pitch);
            }
            mOscillator.reset();
            // Steps past the record just used; without this nextReset would return it again and
            // the loop would never advance.
            ++resetIndex;
            position = next;
            next = nextReset();
        } else {
            mOscillator.processBlock(position, length, samples + std::size_t{channels} * position, channels, pitch);
            position += length;
        }
    }
}

} // namespace kst::common_atoms
