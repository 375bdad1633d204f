/*
 * Converts one chunk of note events into records in a plug-in's note input queue. convert() first
 * moves the expression ramps on by the chunk and sends what changed, then reads each channel's
 * events through convertChannel and convertEvent. Expression events change ramps at once, while
 * note ons and offs wait in mRing until an event with a later sample offset, the end of the
 * channel or a full ring sends them through emitNote. The channel states are shared by both
 * halves: held bits decide which keys are updated, and member channel ownership decides where MPE
 * expressions go.
 */
#include "engine/plugin/NoteToMidiConverter.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteToMidiConverter.h"
#include "engine/notes/NoteToMpeMidiConverter.h"

#include "pluginhost/PluginAudioContext.h"
#include "pluginhost/PluginRecords.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace engine {

namespace {

using kst::core::NoteToMpeMidiConverter;
using pluginhost::PluginMidiEvent;

// The low four bits of these status values are free for the channel, so NOTE_ON | 3 gives 0x93.
// From SYSTEM upward the low bits are part of the message itself and must not be replaced.
constexpr std::uint32_t NOTE_OFF = 0x80;
constexpr std::uint32_t NOTE_ON = 0x90;
constexpr std::uint32_t KEY_PRESSURE = 0xA0;
constexpr std::uint32_t CONTROLLER = 0xB0;
constexpr std::uint32_t CHANNEL_PRESSURE = 0xD0;
constexpr std::uint32_t PITCH_BEND = 0xE0;
constexpr std::uint32_t SYSTEM = 0xF0;
constexpr std::uint32_t TIMBRE_CONTROLLER = 74;
/// Slot 1 (gain) rests at 1, the others at 0.
constexpr float SLOT_REST[NoteToMidiConverter::EXPRESSION_SLOTS] = {0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

// The time carries 8 fractional bits, so 2560 and 2815 both give sample 10. The upper clamp keeps
// the offset within the 16-bit sampleOffset of a record.
std::int32_t sampleOffsetOf(const NoteEvent& event) noexcept
{
    return std::clamp(event.time >> 8, 0, 0x7FFF);
}

// The mask keeps the key a valid index into the 128-entry tables and the two held words; key 130
// becomes 2.
std::uint32_t keyOf(const NoteEvent& event) noexcept
{
    return static_cast<std::uint32_t>(event.key) & 127;
}

// The value of last decides what happens next: equal to the resting value it keeps the next update
// silent, different from it the resting value itself gets sent.
void restExpression(NoteToMidiConverter::Expression& expression, float value, float last) noexcept
{
    expression.ramp.reset();
    expression.ramp.setValue(value);
    expression.last = last;
}

/// Advances the ramp by frames; true, with the new integer in value, when it differs from the one last sent.
template <class Map>
bool advanceChanged(NoteToMidiConverter::Expression& expression, std::int32_t frames, Map&& map,
                    std::uint32_t& value) noexcept
{
    expression.ramp.advance(frames);
    value = map(expression.ramp.getValue());
    // The comparison is made on the mapped integer, so ramp movement too small to change the MIDI
    // value sends nothing. A last of -1 equals no unsigned value, which forces a send.
    if (static_cast<float>(value) == expression.last) {
        return false;
    }
    expression.last = static_cast<float>(value);
    return true;
}

// Visits the set bits in ascending key order; bits &= bits - 1 clears the lowest one each time.
// With held[1] equal to 5, the keys visited are 64 and 66. Each word is copied before its bits are
// walked.
template <class Visit>
void forEachHeldKey(const std::uint64_t (&held)[2], Visit&& visit)
{
    for (std::uint32_t word = 0; word < 2; ++word) {
        for (std::uint64_t bits = held[word]; bits != 0; bits &= bits - 1) {
            visit(word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
        }
    }
}

} // namespace

// Each slot starts with last equal to its resting value, so a held key without expressions sends
// no records; gain, for example, rests at 1 and counts 1 as already sent.
std::unique_ptr<NoteToMidiConverter::NoteExpressionBlocks> NoteToMidiConverter::makeNoteExpressionBlocks()
{
    auto blocks = std::make_unique<NoteExpressionBlocks>();
    for (NoteExpressionBlock& block : blocks->channels) {
        for (auto& key : block.keys) {
            for (std::uint32_t slot = 0; slot < EXPRESSION_SLOTS; ++slot) {
                restExpression(key[slot], SLOT_REST[slot], SLOT_REST[slot]);
            }
        }
    }
    return blocks;
}

NoteToMidiConverter::NoteToMidiConverter() noexcept
{
    for (ChannelState& state : mChannels) {
        state.release();
        // No pressure counts as sent, so that a key that is never pressed sends none.
        for (Expression& pressure : state.keyPressure) {
            restExpression(pressure, 0.0f, 0.0f);
        }
    }
}

NoteToMidiConverter::~NoteToMidiConverter() = default;

// Setting last to -1 makes the next owner of the channel send its bend, timbre and pressure even
// when they are 0, because the receiver may still hold the previous note's values. The held bits
// stay, as the queued note off has yet to clear its own.
void NoteToMidiConverter::ChannelState::release() noexcept
{
    key = -1;
    source = -1;
    for (Expression& expression : channelExpressions) {
        restExpression(expression, 0.0f, -1.0f);
    }
}

void NoteToMidiConverter::setMpeMode(bool enabled) noexcept
{
    mMpeMode = enabled;
    invalidateMpeConfiguration();
}

void NoteToMidiConverter::setPitchBendRange(std::int32_t semitones) noexcept
{
    mPitchBendRange = std::max(semitones, 1);
    invalidateMpeConfiguration();
}

std::unique_ptr<NoteToMidiConverter::NoteExpressionBlocks>
NoteToMidiConverter::setNoteExpressionsEnabled(bool enabled, std::unique_ptr<NoteExpressionBlocks> blocks) noexcept
{
    invalidateMpeConfiguration();
    if (mNoteExpressionBlocks == nullptr) {
        mNoteExpressionBlocks = std::move(blocks);
    }
    BASE_ASSERT(!enabled || mNoteExpressionBlocks != nullptr, "note expressions switched on without their blocks");
    mNoteExpressionMode = enabled && mNoteExpressionBlocks != nullptr;
    // A moved-from unique_ptr is null, so the caller receives null when its blocks were kept and
    // its own blocks when others were already there.
    return blocks;
}

std::uint32_t NoteToMidiConverter::memberChannelOf(std::int32_t key, std::int32_t source) const noexcept
{
    return NoteToMpeMidiConverter::ownedMemberChannel(mChannels, key, source);
}

std::int32_t NoteToMidiConverter::chunkFrames() const noexcept
{
    return mBlockContext != nullptr ? static_cast<std::int32_t>(mBlockContext->blockFrames) : 0;
}

// Takes the beat from the per-frame table when there is one, else extrapolates from the block's
// start. The offset counts oversampled frames while the table does not, so offset 10 with a shift
// of 1 reads entry 5; the index stops at the last entry.
double NoteToMidiConverter::beatTimeAt(std::int32_t offset) const noexcept
{
    const Context* context = mBlockContext;
    if (context == nullptr) {
        return 0.0;
    }
    if (context->beatTables[0] != nullptr && context->beatTableFrames != 0) {
        const std::uint32_t index = std::min(static_cast<std::uint32_t>(offset) >> context->oversamplingShift,
                                             context->beatTableFrames - 1);
        return static_cast<double>(context->beatTables[0][index].getRaw()) / BeatTime::ONE_BEAT;
    }
    const double start = static_cast<double>(context->beatPositions[0].getRaw()) / BeatTime::ONE_BEAT;
    // A stopped transport gives every offset the start position. The negated comparison also
    // catches a sample rate that is not a number, before it is used as a divisor.
    if (!context->playing || !(context->sampleRate > 0.0)) {
        return start;
    }
    const double tempo = context->tempo != nullptr       ? context->tempo[0]
                         : context->secondsPerBeat > 0.0 ? 60.0 / context->secondsPerBeat
                                                         : 0.0;
    // At 120 beats per minute and 48000 Hz, offset 24000 adds 24000 * 120 / 60 / 48000 = 1 beat.
    // With neither a tempo nor a beat length the tempo is 0 and the start is returned.
    return start + offset * tempo / 60.0 / context->sampleRate;
}

// Returns null when there is no target, no count or no room, so callers must test the result
// before writing to it.
PluginMidiEvent* NoteToMidiConverter::append(std::int16_t kind, std::int32_t offset) noexcept
{
    std::int32_t* count = mTarget != nullptr ? mTarget->getNoteInputCount() : nullptr;
    if (count == nullptr || *count < 0 || *count >= mTarget->getNoteInputCapacity()) {
        return nullptr;
    }
    PluginMidiEvent& record = mTarget->getNoteInputEvents()[*count];
    ++*count;
    // Clearing the whole record first means that bytes a message kind does not write are 0. It has
    // to come before the fields below are set.
    std::memset(&record, 0, sizeof(record));
    record.kind = kind;
    record.sampleOffset = static_cast<std::int16_t>(offset);
    record.beatTime = beatTimeAt(offset);
    return &record;
}

// Both data bytes are masked to 7 bits here, so callers may pass shifted words as they are. A bend
// of 8192 passed as value and value >> 7 becomes the bytes 0 and 64.
void NoteToMidiConverter::sendMessage(std::int32_t offset, std::uint32_t status, std::uint32_t data1,
                                      std::uint32_t data2) noexcept
{
    if (PluginMidiEvent* record = append(PluginMidiEvent::MIDI_MESSAGE, offset)) {
        record->data[0] = static_cast<std::uint8_t>(status);
        record->data[1] = static_cast<std::uint8_t>(data1 & 0x7F);
        record->data[2] = static_cast<std::uint8_t>(data2 & 0x7F);
    }
}

// All channels are updated before any is converted, since a source channel's events can start
// ramps on other, member channels. Were the two loops merged, a ramp begun in this chunk could be
// advanced by the full chunk and sent at offset 0, ahead of its own event.
void NoteToMidiConverter::convert() noexcept
{
    sendMpeConfigurationIfDue();
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        if (mMpeMode) {
            updateMpeChannel(channel);
        } else if (mNoteExpressionMode) {
            updateNoteExpressions(channel);
        } else {
            updatePolyPressure(channel);
        }
    }
    // One pass finds the channels the device's own events use, so that the others skip reading them.
    std::uint32_t sourceChannels = 0;
    if (mNoteSource != nullptr) {
        for (std::uint32_t index = 0; index < mNoteSource->getCount(); ++index) {
            // Events on channels 0 and 3 give the mask 9, so only those two channels scan the
            // device's own buffer.
            sourceChannels |= 1u << (static_cast<std::uint32_t>((*mNoteSource)[index].channel) & 15);
        }
    }
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        // A channel without own events is still converted with null, because it may have held keys
        // to release or a bound source to read.
        convertChannel(channel, (sourceChannels >> channel & 1u) != 0 ? mNoteSource : nullptr);
    }
}

void NoteToMidiConverter::sendMpeConfigurationIfDue() noexcept
{
    if (mMpeConfigurationSent) {
        return;
    }
    // The flag is set in every mode; setMpeMode clears it again, so switching MPE on later still
    // sends the configuration.
    mMpeConfigurationSent = true;
    if (!mMpeMode) {
        return;
    }
    for (std::uint32_t index = 0; index < NoteToMpeMidiConverter::CONFIGURATION_MESSAGES; ++index) {
        const std::uint32_t message = NoteToMpeMidiConverter::configurationMessage(index, mPitchBendRange);
        // The message word holds the status in its lowest byte and the two data bytes above it;
        // sendMessage masks off the higher bits left by the shifts.
        sendMessage(0, message & 0xFF, message >> 8, message >> 16);
    }
}

// The two callers differ in their arguments: the chunk update passes the whole chunk and offset 0,
// while emitNote passes the note's offset for both, so that the ramps reach the note's position.
void NoteToMidiConverter::sendChannelExpressions(std::uint32_t channel, std::int32_t frames,
                                                 std::int32_t offset) noexcept
{
    Expression (&expressions)[CHANNEL_EXPRESSIONS] = mChannels[channel].channelExpressions;
    std::uint32_t value = 0;
    const std::int32_t range = mPitchBendRange;
    if (advanceChanged(expressions[PITCH], frames,
                       [range](float x) { return NoteToMpeMidiConverter::pitchBendValue(x, range); }, value)) {
        sendMessage(offset, PITCH_BEND | channel, value, value >> 7);
    }
    // Pan has no message in this mode, but its ramp is kept moving with the others.
    expressions[PAN].ramp.advance(frames);
    if (advanceChanged(expressions[TIMBRE], frames, NoteToMpeMidiConverter::timbreByte, value)) {
        sendMessage(offset, CONTROLLER | channel, TIMBRE_CONTROLLER, value);
    }
    if (advanceChanged(expressions[PRESSURE], frames, kst::core::NoteToMidiConverter::pressureByte, value)) {
        sendMessage(offset, CHANNEL_PRESSURE | channel, value, 0);
    }
}

// A free channel is skipped, so its ramps stay at rest with nothing marked as sent until a note
// claims it.
void NoteToMidiConverter::updateMpeChannel(std::uint32_t channel) noexcept
{
    if (mChannels[channel].isOwned()) {
        sendChannelExpressions(channel, chunkFrames(), 0);
    }
}

void NoteToMidiConverter::updateNoteExpressions(std::uint32_t channel) noexcept
{
    // The mode is never on without blocks, but this method is public and can be called while the
    // mode is off.
    if (mNoteExpressionBlocks == nullptr) {
        return;
    }
    NoteExpressionBlock& block = mNoteExpressionBlocks->channels[channel];
    const std::int32_t frames = chunkFrames();
    forEachHeldKey(mChannels[channel].held, [&](std::uint32_t key) {
        for (std::uint32_t slot = 0; slot < EXPRESSION_SLOTS; ++slot) {
            Expression& expression = block.keys[key][slot];
            expression.ramp.advance(frames);
            const float value = expression.ramp.getValue();
            // Here last holds the float itself, not a rounded integer, so any change in value
            // makes a record.
            if (value == expression.last) {
                continue;
            }
            expression.last = value;
            if (PluginMidiEvent* record = append(PluginMidiEvent::NOTE_EXPRESSION, 0)) {
                const auto channelWord = static_cast<std::uint16_t>(channel);
                const auto keyWord = static_cast<std::uint16_t>(key);
                // The fields are copied bytewise because data is a byte array, which guarantees no
                // alignment for wider types.
                std::memcpy(record->data + PluginMidiEvent::NOTE_CHANNEL, &channelWord, sizeof(channelWord));
                std::memcpy(record->data + PluginMidiEvent::NOTE_KEY, &keyWord, sizeof(keyWord));
                std::memcpy(record->data + PluginMidiEvent::NOTE_VALUE, &value, sizeof(value));
                // Slot and type numbers differ: slot 1, gain, sends type 0, and slot 0, tuning,
                // sends type 2.
                record->data[PluginMidiEvent::EXPRESSION_TYPE] = EXPRESSION_TYPES[slot];
            }
        }
    });
}

// Only held keys are visited, so the pressure ramp of a key that is up stands still until the key
// is held again.
void NoteToMidiConverter::updatePolyPressure(std::uint32_t channel) noexcept
{
    ChannelState& state = mChannels[channel];
    const std::int32_t frames = chunkFrames();
    forEachHeldKey(state.held, [&](std::uint32_t key) {
        std::uint32_t value = 0;
        if (advanceChanged(state.keyPressure[key], frames, kst::core::NoteToMidiConverter::pressureByte, value)) {
            sendMessage(0, KEY_PRESSURE | channel, key, value);
        }
    });
}

// The note offs go out at offset 0, before the channel's new events are read, and the held bits
// are cleared only after the walk over them.
void NoteToMidiConverter::releaseHeldKeys(std::uint32_t channel) noexcept
{
    ChannelState& state = mChannels[channel];
    forEachHeldKey(state.held, [&](std::uint32_t key) { sendMessage(0, NOTE_OFF | channel, key, RELEASE_VELOCITY); });
    state.held[0] = 0;
    state.held[1] = 0;
}

// Reads the device's buffer without the mask made in convert(); the result is the same, since
// events of other channels are filtered out below.
void NoteToMidiConverter::convertChannel(std::uint32_t channel) noexcept
{
    convertChannel(channel, mNoteSource);
}

void NoteToMidiConverter::convertChannel(std::uint32_t channel, const NoteEventBuffer* own) noexcept
{
    const NoteEventBuffer* events = own;
    bool allEvents = false;
    if (mNoteDestination != nullptr) {
        if ((mNoteDestination->getChangedChannels() >> channel & 1u) != 0) {
            releaseHeldKeys(channel);
        }
        // A bound source replaces the device's own events for this channel. All of its events are
        // taken whatever channel they carry, and convertEvent gives them this one.
        if (const NoteEventBuffer* bound = mNoteDestination->boundSourceNotes(static_cast<std::int32_t>(channel))) {
            events = bound;
            allEvents = true;
        }
    }
    if (events != nullptr) {
        std::int32_t lastOffset = 0;
        for (std::uint32_t index = 0; index < events->getCount(); ++index) {
            const NoteEvent& event = (*events)[index];
            if (!allEvents && (static_cast<std::uint32_t>(event.channel) & 15) != channel) {
                continue;
            }
            const std::int32_t offset = sampleOffsetOf(event);
            // Notes are flushed only when time moves on. With a note on and then a bend at offset
            // 5 and another event at 9, the bend is applied while the note waits, and reaching 9
            // sends the note.
            if (offset > lastOffset) {
                emitQueued();
            }
            // Taking the maximum means that an event with an earlier offset neither flushes the
            // ring nor moves the mark back.
            lastOffset = std::max(lastOffset, offset);
            convertEvent(event, channel);
        }
    }
    // The last offset has no later event to flush it. This also leaves the ring empty for the next
    // channel.
    emitQueued();
}

void NoteToMidiConverter::convertEvent(const NoteEvent& event, std::uint32_t channel) noexcept
{
    const auto source = static_cast<std::int32_t>(channel);
    const std::int32_t offset = sampleOffsetOf(event);
    switch (event.eventType) {
    case NoteEvent::NOTE_ON: {
        NoteEvent on = event;
        on.key = static_cast<std::int32_t>(keyOf(event));
        on.channel = source;
        if (mMpeMode) {
            // The member channel is claimed now and not when the note is emitted, so that
            // expressions and a note off at the same offset already find it. A result of 0 means
            // none was available, and the note stays on its source channel.
            if (const std::uint32_t member = NoteToMpeMidiConverter::freeMemberChannel(mChannels, on.key, source)) {
                mChannels[member].key = on.key;
                mChannels[member].source = source;
                on.channel = static_cast<std::int32_t>(member);
            }
        }
        queue(on);
        break;
    }
    case NoteEvent::NOTE_OFF: {
        NoteEvent off = event;
        off.key = static_cast<std::int32_t>(keyOf(event));
        off.channel = source;
        if (mMpeMode) {
            // Ownership ends before the note off is emitted, so the queued copy must carry the
            // member channel. A note on right after it may claim the same channel; the ring's
            // order still sends the off first.
            if (const std::uint32_t member = memberChannelOf(off.key, source)) {
                mChannels[member].release();
                off.channel = static_cast<std::int32_t>(member);
            }
        } else if (mNoteExpressionMode) {
            resetNoteExpressions(channel, keyOf(event));
        }
        queue(off);
        break;
    }
    case NoteEvent::WRAPPED_MIDI_EVENT: {
        const auto message = static_cast<std::uint32_t>(event.midiMessage);
        const std::uint32_t status = message & 0xFF;
        // Channel messages are moved to the channel being converted: 0xB3 on channel 5 becomes
        // 0xB5. They are written at once, ahead of any notes still waiting in the ring.
        sendMessage(offset, status >= SYSTEM ? status : (status & 0xF0) | channel, message >> 8, message >> 16);
        break;
    }
    case NoteEvent::SYSTEM_EXCLUSIVE:
        // The length is checked before the copy into the fixed-size record; a message that is too
        // long is dropped whole, not cut short.
        if (event.sysexLength >= 0 && event.sysexLength <= PluginMidiEvent::MAX_SYSEX_BYTES) {
            if (PluginMidiEvent* record = append(PluginMidiEvent::SYSTEM_EXCLUSIVE, offset)) {
                std::memcpy(record->data, event.sysexBytes, static_cast<std::size_t>(event.sysexLength));
                record->byteCount = static_cast<std::uint8_t>(event.sysexLength);
            }
        }
        break;
    case NoteEvent::TUNING_EXPRESSION:
    case NoteEvent::GAIN_EXPRESSION:
    case NoteEvent::PAN_EXPRESSION:
    case NoteEvent::TIMBRE_EXPRESSION:
    case NoteEvent::PRESSURE_EXPRESSION: applyExpression(event, channel); break;
    default: break;
    }
}

void NoteToMidiConverter::applyExpression(const NoteEvent& event, std::uint32_t channel) noexcept
{
    // lround of a value that is not finite is undefined, and no ramp can reach it.
    if (!std::isfinite(event.value)) {
        return;
    }
    const std::uint32_t key = keyOf(event);
    Expression* target = nullptr;
    if (mMpeMode) {
        const std::uint32_t member = memberChannelOf(static_cast<std::int32_t>(key), static_cast<std::int32_t>(channel));
        // Indexed by the event type's distance from TUNING_EXPRESSION, so this table, like the
        // slot index below, depends on the five types being consecutive in the order tuning, gain,
        // pan, timbre, pressure. CHANNEL_EXPRESSIONS marks gain as having no channel ramp.
        const ChannelExpression byType[] = {PITCH, CHANNEL_EXPRESSIONS, PAN, TIMBRE, PRESSURE};
        const ChannelExpression expression = byType[event.eventType - NoteEvent::TUNING_EXPRESSION];
        // Without an owned member channel the expression is dropped, as it belongs to no note that
        // has a channel of its own.
        if (member != 0 && expression != CHANNEL_EXPRESSIONS) {
            target = &mChannels[member].channelExpressions[expression];
        }
    } else if (mNoteExpressionMode) {
        target = &mNoteExpressionBlocks->channels[channel].keys[key][event.eventType - NoteEvent::TUNING_EXPRESSION];
    } else if (event.eventType == NoteEvent::PRESSURE_EXPRESSION) {
        target = &mChannels[channel].keyPressure[key];
    }
    if (target == nullptr) {
        return;
    }
    const std::int32_t offset = sampleOffsetOf(event);
    const std::int32_t rampFrames = std::max(event.rampFrames, 0);
    // A change at the chunk's start begins its ramp at once; a later one is stored as a point at
    // its offset. A negative ramp length counts as 0.
    if (offset == 0) {
        target->ramp.startRamp(event.value, rampFrames);
    } else {
        target->ramp.pushPoint(offset, event.value, rampFrames);
    }
}

// The ramps return to rest but last keeps what the plug-in was told. If gain was last sent as 0.5,
// the next update with the key held sends 1, so a new note does not inherit the old gain.
void NoteToMidiConverter::resetNoteExpressions(std::uint32_t channel, std::uint32_t key) noexcept
{
    Expression (&slots)[EXPRESSION_SLOTS] = mNoteExpressionBlocks->channels[channel].keys[key];
    for (std::uint32_t slot = 0; slot < EXPRESSION_SLOTS; ++slot) {
        restExpression(slots[slot], SLOT_REST[slot], slots[slot].last);
    }
}

void NoteToMidiConverter::queue(const NoteEvent& event) noexcept
{
    // The indices run on without being reduced, and their unsigned difference is the fill level,
    // even after they wrap. With write at 300 and read at 44 the ring is full, and 300 % 256 is
    // slot 44, the oldest entry.
    if (mWriteIndex - mReadIndex == RING_SIZE) {
        // Sent now rather than overwritten: a lost note on or off would leave a note stuck or never started.
        emitQueued();
    }
    mRing[mWriteIndex % RING_SIZE] = event;
    ++mWriteIndex;
}

void NoteToMidiConverter::emitQueued() noexcept
{
    while (mReadIndex != mWriteIndex) {
        emitNote(mRing[mReadIndex % RING_SIZE]);
        ++mReadIndex;
    }
}

// Expects a key from 0 to 127, as convertEvent leaves it, since key >> 6 selects one of two held
// words; key 64 is bit 0 of word 1. Held bits belong to the output channel, which in MPE mode is
// the member channel.
void NoteToMidiConverter::emitNote(const NoteEvent& event) noexcept
{
    const auto channel = static_cast<std::uint32_t>(event.channel) & 15;
    const auto key = static_cast<std::uint32_t>(event.key);
    const std::int32_t offset = sampleOffsetOf(event);
    ChannelState& state = mChannels[channel];
    std::uint64_t& word = state.held[key >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    const std::uint32_t velocity = velocityByte(event.value);
    switch (event.eventType) {
    case NoteEvent::NOTE_OFF:
        word &= ~bit;
        sendMessage(offset, NOTE_OFF | channel, key, velocity);
        break;
    case NoteEvent::NOTE_ON:
        // A key that is already held is ended first, so each note on reaches the plug-in with the
        // key up.
        if ((word & bit) != 0) {
            sendMessage(offset, NOTE_OFF | channel, key, 0);
        }
        word |= bit;
        // The channel's expressions go out at the same offset but ahead of the note on, so the
        // note starts with its own bend. A newly claimed channel has nothing marked as sent, so
        // bend, timbre and pressure all go.
        if (mMpeMode && state.isOwned()) {
            sendChannelExpressions(channel, offset, offset);
        }
        sendMessage(offset, NOTE_ON | channel, key, velocity);
        break;
    // Only note ons and offs are ever put into the ring.
    default: BASE_ASSERT(false, "Unreachable"); break;
    }
}

} // namespace engine
