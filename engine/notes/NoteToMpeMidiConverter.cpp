/*
 * Turns a block of note events into MIDI short messages, giving a note a member channel of its own
 * while one is free. Each input channel is read in its own pass: note events claim or free a
 * member channel as they are read but wait in a shared queue, while expression events go straight
 * into the claimed channel's ramps. The queue is emptied when the pass reaches a later frame, when
 * it is full and when the pass ends, and a note's starting expressions are written just ahead of
 * its note on. Channel states carry over between blocks; the queue does not.
 */
#include "engine/notes/NoteToMpeMidiConverter.h"

#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/notes/NoteToMidiConverter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>

namespace kst::core {

using engine::NoteEvent;

namespace {

constexpr std::uint32_t NOTE_OFF = 0x80;
constexpr std::uint32_t NOTE_ON = 0x90;
constexpr std::uint32_t CONTROLLER = 0xB0;
constexpr std::uint32_t CHANNEL_PRESSURE = 0xD0;
constexpr std::uint32_t PITCH_BEND = 0xE0;
constexpr std::uint32_t TIMBRE_CONTROLLER = 74;
/// Status byte and two 7-bit data bytes.
constexpr std::uint32_t SHORT_MESSAGE_MASK = 0x7F7FFF;

// The status goes in the lowest byte, then the data bytes: a note on of key 60 at velocity 100 on
// channel 0 packs as 0x643C90.
std::uint32_t shortMessage(std::uint32_t status, std::uint32_t data1, std::uint32_t data2) noexcept
{
    return status | (data1 & 0x7F) << 8 | (data2 & 0x7F) << 16;
}

/// x rounded to the nearest integer, halves away from zero, within ±2^30; 0 for NaN.
std::int32_t nearest(double x) noexcept
{
    // NaN must go before the cast: clamp passes it through, and converting it to an integer is
    // undefined.
    if (!(x == x)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::round(std::clamp(x, -1073741824.0, 1073741824.0)));
}

/// The pitch in bend steps before the range divides it.
std::int32_t pitchSteps(float value) noexcept
{
    const double v = value;
    // The halves scale differently because a 14-bit bend has 8192 steps below its centre but only
    // 8191 above it.
    return nearest(v > 0.0 ? v * 8191.0 : v * 8192.0);
}

std::uint32_t noteKey(const NoteEvent& event) noexcept
{
    return static_cast<std::uint32_t>(event.key) & 127;
}

} // namespace

NoteEvent NoteToMpeMidiConverter::wrapped(std::int32_t time, std::uint32_t channel, std::uint32_t message) noexcept
{
    return NoteEvent(time, NoteEvent::WRAPPED_MIDI_EVENT, static_cast<std::int32_t>(channel), 0, 0.0f, 0,
                     static_cast<std::int32_t>(message));
}

bool NoteToMpeMidiConverter::appendGrowing(NoteEventBuffer& output, const NoteEvent& event) noexcept
{
    const std::uint16_t capacity = output.getCapacity();
    if (output.getCount() == capacity && capacity < NoteEventBuffer::MAX_CAPACITY) {
        try {
            // The doubling is done in 32 bits and limited before it is narrowed, as twice 40000
            // would not fit 16 bits. A capacity of 0 counts as 1, so an empty buffer grows to 2
            // instead of staying at 0.
            output.reserve(static_cast<std::uint16_t>(std::min<std::uint32_t>(2u * std::max<std::uint16_t>(capacity, 1),
                                                                              NoteEventBuffer::MAX_CAPACITY)));
        } catch (const std::bad_alloc&) {
            // The record is dropped and counted below.
        }
    }
    return output.add(event);
}

std::uint32_t NoteToMpeMidiConverter::pitchBendValue(float semitones, std::int32_t range) noexcept
{
    // At range 48, 2 semitones give 16382 steps, 341 after the integer division and 8533 with the
    // centre added; 48 semitones give 16383 and −48 give 0. Pitches beyond the range stay at those
    // ends.
    return static_cast<std::uint32_t>(std::clamp(pitchSteps(semitones) / std::max(range, 1), -8192, 8191) + 8192);
}

std::uint32_t NoteToMpeMidiConverter::timbreByte(float value) noexcept
{
    const double v = value;
    // The two slopes meet at 64 and reach both ends exactly: −1 gives 0, 0 gives 64, 0.5 gives 96
    // and 1 gives 127.
    return static_cast<std::uint32_t>(std::clamp(nearest(v > 0.0 ? v * 63.0 + 64.0 : v * 64.0 + 64.0), 0, 127));
}

std::uint32_t NoteToMpeMidiConverter::configurationMessage(std::uint32_t index, std::int32_t range) noexcept
{
    const auto rangeByte = static_cast<std::uint32_t>(range) & 0x7F;
    // The zone: fifteen member channels below the master channel; then the bend range of the master channel and
    // of the member channels, each a registered parameter's number (100, 101) and value (6, 38).
    const std::uint32_t settings[3][3] = {{0, 6, 15}, {0, 0, rangeByte}, {1, 0, rangeByte}};
    // Each setting takes four consecutive indices, and the remainder picks the controller. Index 6
    // at range 48 takes the second setting and its third pair, controller 6 with value 48 on
    // channel 0, packed as 0x3006B0. The parameter number has to precede its value.
    const auto& [channel, parameter, value] = settings[(index / 4) % 3];
    const std::uint32_t pairs[4][2] = {{100, parameter}, {101, 0}, {6, value}, {38, 0}};
    return shortMessage(CONTROLLER | channel, pairs[index % 4][0], pairs[index % 4][1]);
}

// The sounding bits stay as they are, since a note off frees the channel before flush writes the
// message and clears the bit. With last at −1, even a note at rest sends its bend and timbre,
// replacing what the channel's previous note left there.
void NoteToMpeMidiConverter::ChannelState::reset() noexcept
{
    key = -1;
    source = -1;
    for (std::uint32_t k = 0; k < EXPRESSIONS; ++k) {
        ramps[k].reset();
        ramps[k].setValue(0.0f);
        last[k] = -1;
    }
}

void NoteToMpeMidiConverter::setBendRange(std::int32_t semitones) noexcept
{
    // Limiting comes before the comparison, so asking for 200 when the range is already 127 does
    // not send the configuration again.
    const std::int32_t range = std::clamp(semitones, MIN_BEND_RANGE, MAX_BEND_RANGE);
    if (range != mBendRange) {
        mBendRange = range;
        mConfigured = false;
    }
}

void NoteToMpeMidiConverter::append(NoteEventBuffer& output, std::int32_t time, std::uint32_t channel,
                                    std::uint32_t message) noexcept
{
    if (!appendGrowing(output, wrapped(time, channel, message))) {
        ++mDropped;
    }
}

void NoteToMpeMidiConverter::configure(NoteEventBuffer& output) noexcept
{
    for (std::uint32_t index = 0; index < CONFIGURATION_MESSAGES; ++index) {
        const std::uint32_t message = configurationMessage(index, mBendRange);
        // The low four bits of the status byte are the channel, so the wrapped event's channel is
        // taken from the message itself.
        append(output, 0, message & 0x0F, message);
    }
    mConfigured = true;
}

void NoteToMpeMidiConverter::convert(const NoteEventBuffer& input, std::int32_t frames,
                                     NoteEventBuffer& output) noexcept
{
    // The configuration goes first so that the receiver knows the bend range before any bend
    // computed with it arrives.
    if (!mConfigured) {
        configure(output);
    }
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        // Channel 0 never passes this test, because a key is stored only for members 1 to 15.
        if (mChannels[channel].holdsNote()) {
            sendExpressions(channel, frames, 0, output);
        }
    }
    // One pass per input channel means the output is not in time order overall: a message at frame
    // 0 of input channel 1 follows one at frame 100 of channel 0.
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        convertChannel(input, channel, output);
    }
}

void NoteToMpeMidiConverter::convertChannel(const NoteEventBuffer& input, std::uint32_t channel,
                                            NoteEventBuffer& output) noexcept
{
    std::int32_t previousFrame = 0;
    const auto source = static_cast<std::int32_t>(channel);
    for (std::uint32_t index = 0; index < input.getCount(); ++index) {
        const NoteEvent& event = input[index];
        if ((static_cast<std::uint32_t>(event.channel) & 15) != channel) {
            continue;
        }
        // Times have eight fractional bits: 0x580 lies in frame 5, and the masks with ~0xFF below
        // round it down to 0x500.
        const std::int32_t frame = event.time >> 8;
        // The events waiting belong to an earlier frame, whose expressions have now all been read.
        if (frame > previousFrame) {
            flush(output);
        }
        previousFrame = frame;
        switch (event.eventType) {
        case NoteEvent::WRAPPED_MIDI_EVENT: {
            auto message = static_cast<std::uint32_t>(event.midiMessage) & SHORT_MESSAGE_MASK;
            // In a system message the low four bits are part of the message type, not a channel,
            // so they must not be overwritten.
            const bool system = (message & 0xF0) == 0xF0;
            if (!system) {
                message = (message & ~0x0Fu) | channel;
            }
            append(output, event.time & ~0xFF, system ? 0 : channel, message);
            break;
        }
        case NoteEvent::NOTE_OFF: {
            NoteEvent off = event;
            off.key = static_cast<std::int32_t>(noteKey(event));
            // The channel is looked up and freed on reading, so a later note on in the same frame
            // can already take it; the queue's order still puts this note off first.
            const std::uint32_t member = memberChannelOf(off.key, source);
            if (member != 0) {
                mChannels[member].reset();
            }
            off.channel = static_cast<std::int32_t>(member != 0 ? member : channel);
            queue(off, output);
            break;
        }
        case NoteEvent::NOTE_ON: {
            NoteEvent on = event;
            on.key = static_cast<std::int32_t>(noteKey(event));
            // Claiming the channel now lets expressions later in the same frame find the note
            // although its note on is still waiting. With all fifteen taken, the note goes out on
            // its input channel without expressions, and its note off, finding no member, follows
            // it there.
            const std::uint32_t member = freeMemberChannel(mChannels, on.key, source);
            if (member != 0) {
                mChannels[member].key = static_cast<std::int8_t>(on.key);
                mChannels[member].source = static_cast<std::int8_t>(source);
            }
            on.channel = static_cast<std::int32_t>(member != 0 ? member : channel);
            queue(on, output);
            break;
        }
        case NoteEvent::TUNING_EXPRESSION:
        case NoteEvent::TIMBRE_EXPRESSION:
        case NoteEvent::PRESSURE_EXPRESSION:
            // Expressions for a key that holds no member channel are dropped.
            if (const std::uint32_t member = memberChannelOf(static_cast<std::int32_t>(noteKey(event)), source)) {
                setExpression(event, member);
            }
            break;
        default: break;
        }
    }
    // No later frame follows to send the last events, and the next pass shares the queue, so it
    // has to start empty.
    flush(output);
}

std::uint32_t NoteToMpeMidiConverter::memberChannelOf(std::int32_t key, std::int32_t source) const noexcept
{
    return ownedMemberChannel(mChannels, key, source);
}

void NoteToMpeMidiConverter::queue(const NoteEvent& event, NoteEventBuffer& output) noexcept
{
    if (mPendingCount == PENDING_CAPACITY) {
        // Sent now rather than overwritten: a lost note on or off would leave a note stuck or never started.
        flush(output);
    }
    mPending[mPendingCount++] = event;
}

void NoteToMpeMidiConverter::flush(NoteEventBuffer& output) noexcept
{
    for (std::uint32_t index = 0; index < mPendingCount; ++index) {
        const NoteEvent& event = mPending[index];
        const auto channel = static_cast<std::uint32_t>(event.channel) & 15;
        const auto key = static_cast<std::uint32_t>(event.key);
        const std::int32_t time = event.time & ~0xFF;
        ChannelState& state = mChannels[channel];
        // One bit per key in two words: key 69 is bit 5 of word 1. The index stays within bounds
        // because convertChannel limits keys to 0..127 before queueing them.
        std::uint64_t& word = state.sounding[key >> 6];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        const std::uint32_t velocity = engine::velocityByte(event.value);
        if (event.eventType == NoteEvent::NOTE_ON) {
            // A key struck again while sounding first gets a note off, so that note ons and note
            // offs stay paired on the channel.
            if ((word & bit) != 0) {
                append(output, time, channel, shortMessage(NOTE_OFF | channel, key, 0));
            }
            word |= bit;
            // False for a note without a member channel, and for one whose note off in the same
            // frame has already freed the channel.
            if (state.holdsNote()) {
                sendExpressions(channel, event.time >> 8, time, output);
            }
            append(output, time, channel, shortMessage(NOTE_ON | channel, key, velocity));
        } else {
            word &= ~bit;
            append(output, time, channel, shortMessage(NOTE_OFF | channel, key, velocity));
        }
    }
    mPendingCount = 0;
}

void NoteToMpeMidiConverter::setExpression(const NoteEvent& event, std::uint32_t channel) noexcept
{
    const Expression expression = event.eventType == NoteEvent::TUNING_EXPRESSION ? PITCH
                                  : event.eventType == NoteEvent::TIMBRE_EXPRESSION ? TIMBRE
                                                                                     : PRESSURE;
    engine::ParameterRamp& ramp = mChannels[channel].ramps[expression];
    // Times below 256 lie in frame 0, so the ramp starts at once; a later one, such as 512,
    // becomes a point at frame 2.
    if (event.time < 256) {
        ramp.startRamp(event.value, event.rampFrames);
    } else {
        ramp.pushPoint(event.time >> 8, event.value, event.rampFrames);
    }
}

void NoteToMpeMidiConverter::sendExpressions(std::uint32_t channel, std::int32_t frames, std::int32_t time,
                                             NoteEventBuffer& output) noexcept
{
    ChannelState& state = mChannels[channel];
    for (engine::ParameterRamp& ramp : state.ramps) {
        ramp.advance(frames);
    }
    // Pitch is compared in steps before division by the bend range, whereas timbre and pressure
    // are compared as the bytes sent.
    const std::int32_t pitch = pitchSteps(state.ramps[PITCH].getValue());
    if (pitch != state.last[PITCH]) {
        state.last[PITCH] = pitch;
        const std::uint32_t bend = pitchBendValue(state.ramps[PITCH].getValue(), mBendRange);
        // The low seven bits go first: a bend of 8533 is sent as 85 and then 66.
        append(output, time, channel,
               shortMessage(PITCH_BEND | channel, static_cast<std::uint32_t>(bend) & 0x7F,
                            static_cast<std::uint32_t>(bend >> 7) & 0x7F));
    }
    const auto timbre = static_cast<std::int32_t>(timbreByte(state.ramps[TIMBRE].getValue()));
    if (timbre != state.last[TIMBRE]) {
        state.last[TIMBRE] = timbre;
        append(output, time, channel,
               shortMessage(CONTROLLER | channel, TIMBRE_CONTROLLER, static_cast<std::uint32_t>(timbre)));
    }
    const auto pressure = static_cast<std::int32_t>(NoteToMidiConverter::pressureByte(state.ramps[PRESSURE].getValue()));
    if (pressure != state.last[PRESSURE]) {
        state.last[PRESSURE] = pressure;
        append(output, time, channel,
               shortMessage(CHANNEL_PRESSURE | channel, static_cast<std::uint32_t>(pressure), 0));
    }
}

// Works from the sounding bits rather than the held keys, so notes that went out on a member
// channel without owning it are ended too. A note off arriving afterwards finds no member and goes
// out on its input channel.
void NoteToMpeMidiConverter::releaseMemberChannels(NoteEventBuffer& output) noexcept
{
    for (std::uint32_t channel = 1; channel < CHANNELS; ++channel) {
        ChannelState& state = mChannels[channel];
        for (std::uint32_t word = 0; word < 2; ++word) {
            // Each round clears the lowest set bit of a copy, so only the sounding keys are
            // visited, in rising order.
            for (std::uint64_t bits = state.sounding[word]; bits != 0; bits &= bits - 1) {
                const std::uint32_t key = word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits));
                append(output, 0, channel, shortMessage(NOTE_OFF | channel, key, 0));
            }
            state.sounding[word] = 0;
        }
        state.reset();
    }
}

} // namespace kst::core
