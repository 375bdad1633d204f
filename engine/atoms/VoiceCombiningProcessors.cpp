/*
 * Mixes the audio of a device's voices into one output buffer, block by block. Each process
 * function calls beginMix, walks the voices, hands the audible ones to mix and closes with endMix;
 * mMixed links these calls, telling a block's first voice from later ones. The combiner
 * additionally decides per voice between playing and fading, keeps fade levels and start flags
 * from block to block, and writes fade progress and freed voices back to the voice table through
 * its owner module. The mixing code relies on a set output buffer, so chooseProcessFunc offers no
 * function without one.
 */
#include "engine/atoms/VoiceCombiningProcessors.h"

#include "engine/node/ComponentNode.h"
#include "engine/node/RootGenericModuleNode.h"
#include "engine/node/VoiceTable.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kst::common_atoms {

namespace {

constexpr std::uint32_t VECTOR = engine::AudioBuffer::VECTOR_FLOATS;
constexpr std::uint32_t AUDIO_PORT = 0;
constexpr std::uint32_t GATE_PORT = 1;

// A count of zero or less becomes one voice. The clamp has to come before the cast, since −1
// converted to unsigned would be 4294967295.
std::uint32_t voiceCountOf(const engine::VoiceDescription& voice) noexcept
{
    return static_cast<std::uint32_t>(std::max(voice.voiceCount, 1));
}

bool isFloatAudio(std::int32_t code) noexcept
{
    return engine::portKindOfCode(code) == engine::PortKind::AUDIO;
}

bool hasFloatAudioInport(const engine::ProcessorPortLayout& layout, std::uint32_t port) noexcept
{
    return port < layout.inportCodes.size() && isFloatAudio(layout.inportCodes[port]);
}

/// The voice table of the module that runs node; null outside a root module.
const core::VoiceTable* tableOf(const core::ComponentNode* node) noexcept
{
    const core::VoiceTable* table = node != nullptr ? node->getVoiceTable() : nullptr;
    // A table without an owner counts as no table, which lets the combiner dereference getOwner()
    // without a check of its own.
    return table != nullptr && table->getOwner() != nullptr ? table : nullptr;
}

/// Copies the frames of source into target (of source's channel count) as whole vectors; a constant stays one.
void copyAudio(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept
{
    const auto channels = static_cast<std::uint32_t>(source.getChannelCount());
    // Rounds up to whole vectors, so both buffers need room for the padding. With a VECTOR of 4,
    // 33 stereo frames are 66 floats and 68 are copied; a constant needs just its one vector.
    const std::size_t floats =
        source.isConstant() ? VECTOR : (std::size_t{frames} * channels + VECTOR - 1) / VECTOR * VECTOR;
    std::memcpy(target.getSamples(), source.getSamples(), floats * sizeof(float));
    target.setStride(source.getStride());
}

} // namespace

// Leaves mOutput null unless outport 0 carries float audio and port 0 is float audio. The scratch
// buffer exists for channel counts other than 2, matching the branch in mix that uses it.
VoiceCombiningProcessor::VoiceCombiningProcessor(const engine::ProcessorPortLayout& layout,
                                                 const engine::VoiceDescription& voice)
    : PolyphonicReducerProcessor(layout, voiceCountOf(voice)), mFrameCapacity(getBlockFrames(layout.oversamplingShift))
{
    auto* outport = dynamic_cast<engine::AudioOutport*>(getNumOutports() > 0 ? getOutport(0) : nullptr);
    engine::AudioBuffer* buffer = outport != nullptr ? outport->getBuffer() : nullptr;
    if (buffer == nullptr || buffer->getSampleSize() != sizeof(float) || !hasFloatAudioInport(layout, AUDIO_PORT)) {
        return;
    }
    mOutput = buffer;
    if (buffer->getChannelCount() != 2) {
        mScratch.reset(engine::AudioBuffer::allocate(mFrameCapacity, static_cast<std::uint32_t>(buffer->getChannelCount())));
    }
}

// A constant passes at any capacity because its one stored vector stands for the whole block.
bool VoiceCombiningProcessor::holdsFrames(const engine::AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    return buffer.getSampleSize() == sizeof(float) &&
           (buffer.isConstant() || static_cast<std::uint32_t>(buffer.getCapacity()) >= frames);
}

// Null means the voice adds nothing to the mix, yet the combiner still runs its fade. The
// const_cast is there because getVoiceInport is called on a non-const object; nothing is changed
// through it.
const engine::AudioBuffer* VoiceCombiningProcessor::voiceAudio(std::uint32_t voice, std::uint32_t frames) const noexcept
{
    // The constructor made the audio inports of port 0 or left the output unset.
    const auto* inport = static_cast<const engine::AudioInport*>(
        const_cast<VoiceCombiningProcessor*>(this)->getVoiceInport(AUDIO_PORT, voice));
    const engine::AudioBuffer* buffer = inport->getBuffer();
    // Copying and adding assume equal channel counts, so a mismatch must be caught here, before
    // the samples reach mix.
    if (buffer == nullptr || !holdsFrames(*buffer, frames) ||
        buffer->getChannelCount() != mOutput->getChannelCount()) {
        return nullptr;
    }
    return buffer;
}

void VoiceCombiningProcessor::mix(const engine::AudioBuffer& source, const engine::AudioBuffer* ramp,
                                  std::uint32_t frames) noexcept
{
    engine::AudioBuffer& output = *mOutput;
    // The first voice overwrites whatever the block before left in the output, so no clearing pass
    // is needed. With three audible voices the sequence is copy, add, add.
    if (!mMixed) {
        mMixed = true;
        if (ramp == nullptr) {
            copyAudio(output, source, frames);
        } else {
            output.multiplyTo(source, *ramp, frames);
        }
        return;
    }
    if (ramp == nullptr) {
        output.add(source, frames);
    } else if (output.getChannelCount() == 2) {
        output.addProduct(source, *ramp, frames);
    } else {
        // The product needs a buffer of its own, as writing it to the output would erase the
        // voices already mixed.
        mScratch->multiplyTo(source, *ramp, frames);
        output.add(*mScratch, frames);
    }
}

// Without this a block in which no voice was mixed would leave the previous block's audio in the
// output.
void VoiceCombiningProcessor::endMix() noexcept
{
    if (!mMixed) {
        mOutput->setConstant(0.0f);
    }
}

AudioVoiceCombinerProcessor::AudioVoiceCombinerProcessor(const engine::ProcessorPortLayout& layout,
                                                         const engine::VoiceDescription& voice)
    : VoiceCombiningProcessor(layout, voice), mFadeLevels(voiceCountOf(voice), 1.0f),
      mSounding(voiceCountOf(voice), 0), mRamp(engine::AudioBuffer::allocate(getFrameCapacity(), 1))
{
}

// Fills whole vectors, so it can write past frames up to the next vector boundary. With from 3 and
// frames 8 the gains are 0, 0, 0, 1, 1, 1, 1, 1. The buffer is shared with fadeVoice, so the
// result must be mixed before either runs again.
const engine::AudioBuffer* AudioVoiceCombinerProcessor::stepRamp(std::uint32_t from, std::uint32_t frames) noexcept
{
    float* ramp = mRamp->getSamples();
    for (std::uint32_t frame = 0; frame < frames; frame += VECTOR) {
        for (std::uint32_t k = 0; k < VECTOR; ++k) {
            ramp[frame + k] = frame + k < from ? 0.0f : 1.0f;
        }
    }
    mRamp->setStride(1);
    return mRamp.get();
}

float AudioVoiceCombinerProcessor::getFadeLevel(std::uint32_t voice) const noexcept
{
    return voice < mFadeLevels.size() ? mFadeLevels[voice] : 0.0f;
}

// The result is negative, to be added per frame. 10 ms at 48000 Hz last 480 frames and give
// −1/480, about −0.00208. The lower clamp also keeps a time of 0 from dividing by zero.
float AudioVoiceCombinerProcessor::fadeDecrement(std::int32_t milliseconds, double sampleRate) noexcept
{
    const std::int32_t clamped = std::clamp(milliseconds, MIN_FADE_MILLISECONDS, MAX_FADE_MILLISECONDS);
    const float seconds = static_cast<float>(clamped) * 0.001f;
    return static_cast<float>(-1.0 / (static_cast<double>(seconds) * sampleRate));
}

// Stores the time unclamped, since fadeDecrement limits it on use. The next block reads it, so a
// fade already falling goes on from its current level with the new slope.
void AudioVoiceCombinerProcessor::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == FADE_OUT_TIME_MESSAGE && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::INT32) {
        mFadeOutTime = arguments->getInt32(0);
    }
}

engine::ProcessableAndProcessFunc AudioVoiceCombinerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (output() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &AudioVoiceCombinerProcessor::process);
}

// For events the newest record decides whether the gate is open and the first non-zero record
// decides from where. Values 0, 1, 1 open at the second record; 1, 0 is closed for the whole
// block. For audio, one channel beyond the threshold in one frame is enough.
AudioVoiceCombinerProcessor::Gate AudioVoiceCombinerProcessor::readGate(std::uint32_t voice,
                                                                        std::uint32_t frames) const noexcept
{
    const Gate closed{false, frames};
    if (getNumInports() <= GATE_PORT) {
        return closed;
    }
    const engine::Inport* inport = const_cast<AudioVoiceCombinerProcessor*>(this)->getVoiceInport(GATE_PORT, voice);
    if (const auto* events = dynamic_cast<const engine::EventInport*>(inport)) {
        const engine::EventBufferBase* buffer = events->getBuffer();
        const std::uint32_t count = buffer != nullptr ? buffer->getCount() : 0u;
        // Every record holds its value in the byte after its time.
        const auto valueOf = [buffer](std::uint32_t index) {
            return static_cast<const std::uint8_t*>(buffer->getRecord(index))[sizeof(std::int32_t)];
        };
        if (count == 0 || valueOf(count - 1u) == 0) {
            return closed;
        }
        std::uint32_t first = 0;
        // Needs no bound: the check above found the last record non-zero, so the search stops
        // there at the latest.
        while (valueOf(first) == 0) {
            ++first;
        }
        std::int32_t time = 0;
        // Copied bytewise, so the record needs no particular alignment for an int32.
        std::memcpy(&time, buffer->getRecord(first), sizeof time);
        // A value carried over from the block before holds from the first frame.
        return {true, time <= 0 ? 0u : std::min(static_cast<std::uint32_t>(time) >> 8, frames)};
    }
    const auto* audio = dynamic_cast<const engine::AudioInport*>(inport);
    const engine::AudioBuffer* buffer = audio != nullptr ? audio->getBuffer() : nullptr;
    if (buffer == nullptr || !holdsFrames(*buffer, frames)) {
        return closed;
    }
    const auto channels = static_cast<std::uint32_t>(buffer->getChannelCount());
    // One frame answers for a constant buffer, which may not have storage for the others.
    const std::uint32_t span = buffer->isConstant() ? 1u : frames;
    for (std::uint32_t frame = 0; frame < span; ++frame) {
        const float* values = buffer->getSamples() + std::size_t{frame} * channels;
        if (std::any_of(values, values + channels, [](float x) { return std::fabs(x) > GATE_THRESHOLD; })) {
            return {true, frame};
        }
    }
    return closed;
}

// Advances one voice's fade by a block. With start −16, 64 frames and decrement −1/480, the level
// begins at 1 + 16/480, is clamped to 1 through frame 16 and ends at 0.9; the offset becomes 48,
// so the next block goes on from the stored 0.9.
void AudioVoiceCombinerProcessor::fadeVoice(core::RootGenericModuleNode& module, std::uint32_t voice,
                                            const engine::AudioBuffer* audio, float decrement,
                                            std::uint32_t frames) noexcept
{
    const core::VoiceTable& table = module.getVoiceTable();
    const std::int32_t start = table.getStartOffset(voice);
    float& level = mFadeLevels[voice];
    if (start <= 0) {
        // Full level until frame −start, falling from there.
        level = 1.0f + static_cast<float>(-start) * -decrement;
    }
    // A voice without usable audio skips only the mixing; its level still falls, so it is freed on
    // time.
    if (audio != nullptr) {
        float* ramp = mRamp->getSamples();
        for (std::uint32_t frame = 0; frame < frames; frame += VECTOR) {
            for (std::uint32_t k = 0; k < VECTOR; ++k) {
                const float value = level + static_cast<float>(frame + k) * decrement;
                ramp[frame + k] = std::clamp(value, 0.0f, 1.0f);
            }
        }
        mRamp->setStride(1);
        mix(*audio, mRamp.get(), frames);
    }
    // The stored level stays unclamped. Above 1 it means the fall has not begun yet, and clamping
    // it would start the fall too early.
    level += static_cast<float>(frames) * decrement;
    if (level > 0.0f) {
        module.setVoiceStartOffset(voice, start + static_cast<std::int32_t>(frames));
        return;
    }
    if (table.getState(voice) != core::VoiceTable::FREE) {
        // The module stops the voice in its components and takes it out of the voices in use.
        module.setVoiceState(voice, core::VoiceTable::FREE);
    }
    module.setVoiceStartOffset(voice, 0);
    // Cleared here as well as in process, because the voice may be taken again before the next
    // block, and then the FREE state would never be seen there.
    mSounding[voice] = 0;
}

void AudioVoiceCombinerProcessor::process(const engine::Context* context)
{
    beginMix();
    const core::VoiceTable* table = tableOf(getNode());
    if (table == nullptr) {
        endMix();
        return;
    }
    core::RootGenericModuleNode& module = *table->getOwner();
    const bool trueMono = module.isTrueMono();
    // The ramp and scratch buffers were allocated for getFrameCapacity() frames, so a longer block
    // must be cut to that.
    const std::uint32_t frames = std::min(context->blockFrames, getFrameCapacity());
    const float decrement = fadeDecrement(mFadeOutTime, context->sampleRate);
    const std::uint32_t voices = getVoiceCount();
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        const std::uint8_t state = table->getState(voice);
        if (state == core::VoiceTable::FREE) {
            mSounding[voice] = 0;
            continue;
        }
        const bool fading = state == core::VoiceTable::HELD;
        // Must be read before the flag is set on the next line, or no voice would ever count as
        // started.
        const bool started = mSounding[voice] == 0;
        mSounding[voice] = 1;
        const engine::AudioBuffer* audio = voiceAudio(voice, frames);
        // A held voice fades whatever its gate says. In true mono the gate is not read, so being
        // held is what starts a fade there.
        const Gate gate = fading ? Gate{false, frames} : trueMono ? Gate{true, 0} : readGate(voice, frames);
        if (gate.open) {
            // fadeVoice recomputes the level only for start offsets of 0 or less. Resetting it
            // here lets a voice reopened during a fade, whose offset is already positive, fall
            // from full level next time.
            mFadeLevels[voice] = 1.0f;
            // A voice that was free when the block began sounds from the frame its gate opens: what its atoms
            // made before then (an oscillator at the voice's last pitch and a random phase) belongs to no note.
            const std::uint32_t from = started ? gate.from : 0u;
            if (audio != nullptr) {
                mix(*audio, from == 0 ? nullptr : stepRamp(from, frames), frames);
            }
            continue;
        }
        fadeVoice(module, voice, audio, decrement, frames);
    }
    endMix();
}

AudioVoiceSumProcessor::AudioVoiceSumProcessor(const engine::ProcessorPortLayout& layout,
                                               const engine::VoiceDescription& voice)
    : VoiceCombiningProcessor(layout, voice)
{
}

engine::ProcessableAndProcessFunc AudioVoiceSumProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (output() == nullptr) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &AudioVoiceSumProcessor::process);
}

// Only reads the table and keeps no state per voice, so voices enter and leave the sum at block
// boundaries.
void AudioVoiceSumProcessor::process(const engine::Context* context)
{
    const std::uint32_t frames = std::min(context->blockFrames, getFrameCapacity());
    const std::uint32_t voices = getVoiceCount();
    const core::VoiceTable* table = tableOf(getNode());
    beginMix();
    for (std::uint32_t voice = 0; voice < voices; ++voice) {
        // A single voice passes whatever the table says; fading voices count at full level.
        if (voices >= 2 && (table == nullptr || table->getState(voice) == core::VoiceTable::FREE)) {
            continue;
        }
        if (const engine::AudioBuffer* audio = voiceAudio(voice, frames)) {
            mix(*audio, nullptr, frames);
        }
    }
    endMix();
}

} // namespace kst::common_atoms
