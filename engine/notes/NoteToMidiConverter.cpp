#include "engine/notes/NoteToMidiConverter.h"

#include "base/core/FixedBlockPool.h"
#include "engine/graph/Context.h"
#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/midi/MidiProvider.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kst::core {

using engine::NoteEvent;

namespace {

/// Calls visit with every key of the held bits, lowest first.
template <typename Visit>
void forEachHeldKey(const std::uint64_t (&held)[2], Visit&& visit)
{
    for (std::uint32_t word = 0; word < 2; ++word) {
        for (std::uint64_t bits = held[word]; bits != 0; bits &= bits - 1) {
            visit(word * 64 + static_cast<std::uint32_t>(std::countr_zero(bits)));
        }
    }
}

} // namespace

bool NoteToMidiConverter::Timing::of(const engine::Context& context, Timing& timing) noexcept
{
    if (!(context.sampleRate >= 1.0)) {
        return false;
    }
    timing.callbackTime = context.blockTimeNs;
    timing.framesBefore = std::int64_t{context.callbackFrames} + std::int64_t{context.blockOffset};
    const auto rate = static_cast<std::int64_t>(context.sampleRate);
    // The multiplier a timing holds is its rate's (a made timing's too): a timing kept across blocks works it
    // out once per rate.
    if (rate == timing.rate) {
        return true;
    }
    timing.rate = rate;
    const auto divisor = static_cast<std::uint64_t>(rate);
    if (divisor >= 2) {
        // With 2^(bits − 1) < rate ≤ 2^bits, ceil(2^(63 + bits) / rate) is below 2^64 and, multiplied by any n
        // below 2^63 and shifted right by 63 + bits, gives n / rate truncated.
        const auto bits = static_cast<std::uint32_t>(std::bit_width(divisor - 1));
        const unsigned __int128 power = static_cast<unsigned __int128>(1) << (63 + bits);
        timing.multiplier = static_cast<std::uint64_t>((power - 1) / divisor + 1);
        timing.shift = bits - 1;
        // Their nanoseconds stay below 2^63.
        timing.multipliedFrames = static_cast<std::uint64_t>(INT64_MAX / 1'000'000'000);
    } else {
        timing.multiplier = 0;
        timing.shift = 0;
        timing.multipliedFrames = 0;
    }
    return true;
}

std::uint32_t NoteToMidiConverter::pressureByte(float value) noexcept
{
    // Negative pressure means none; masking a negative byte to 7 bits would send full pressure instead.
    const float scaled = std::round(value * (value >= 0.0f ? 127.0f : 128.0f));
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 127.0f ? 127 : static_cast<std::uint32_t>(scaled);
}

void NoteToMidiConverter::sendPressure(std::uint32_t channel, std::int32_t frames, const Timing& timing) noexcept
{
    ChannelState& state = mChannels[channel];
    forEachHeldKey(state.held, [&](std::uint32_t key) {
        engine::ParameterRamp& ramp = state.pressure[key];
        ramp.advance(frames);
        const auto byte = static_cast<std::int32_t>(pressureByte(ramp.getValue()));
        if (byte != state.lastPressure[key]) {
            state.lastPressure[key] = byte;
            post(static_cast<std::int32_t>(0xA0 | channel | key << 8) | byte << 16, timing.hostTimeOf(0));
        }
    });
}

void NoteToMidiConverter::releaseChannel(std::uint32_t channel, float velocity, const Timing& timing) noexcept
{
    std::uint64_t (&held)[2] = mChannels[channel].held;
    if ((held[0] | held[1]) == 0) {
        return;
    }
    const auto byte = static_cast<std::int32_t>(engine::velocityByte(velocity));
    const std::int64_t time = timing.hostTimeOf(0);
    forEachHeldKey(held, [&](std::uint32_t key) {
        post(static_cast<std::int32_t>(0x80 | channel | key << 8) | byte << 16, time);
    });
    held[0] = 0;
    held[1] = 0;
}

void NoteToMidiConverter::releaseAll(float velocity, const Timing& timing) noexcept
{
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        releaseChannel(channel, velocity, timing);
    }
}

std::uint32_t NoteToMidiConverter::getHeldChannels() const noexcept
{
    std::uint32_t channels = 0;
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        if ((mChannels[channel].held[0] | mChannels[channel].held[1]) != 0) {
            channels |= 1u << channel;
        }
    }
    return channels;
}

void NoteToMidiConverter::convert(const NoteEventBuffer& notes, std::int32_t forcedChannel, std::uint32_t channel,
                                  const Timing& timing) noexcept
{
    ChannelState& state = mChannels[channel];
    mPendingCount = 0;
    bool started = false;
    std::int32_t lastFrame = 0;
    const std::uint32_t count = notes.getCount();
    for (std::uint32_t index = 0; index < count; ++index) {
        const NoteEvent& event = notes[index];
        if (forcedChannel < 0 && (static_cast<std::uint32_t>(event.channel) & 15) != channel) {
            continue;
        }
        const std::int32_t frame = event.time >> 8;
        if (started && frame > lastFrame) {
            emitPending(channel, timing);
        }
        started = true;
        lastFrame = frame;
        switch (event.eventType) {
        case NoteEvent::NOTE_ON:
        case NoteEvent::NOTE_OFF:
            queueNote(notes, index, channel, timing);
            break;
        case NoteEvent::PRESSURE_EXPRESSION:
            setPressure(state, event);
            break;
        case NoteEvent::WRAPPED_MIDI_EVENT: {
            const auto message = static_cast<std::uint32_t>(event.midiMessage);
            const std::uint32_t routed = (message & 0xFF) >= 0xF0 ? message : (message & ~0xFu) | channel;
            post(static_cast<std::int32_t>(routed & 0x7F7FFF), timing.hostTimeOf(frame));
            break;
        }
        case NoteEvent::SYSTEM_EXCLUSIVE:
            postSysex(event, timing.hostTimeOf(frame));
            break;
        default:
            break;
        }
    }
    emitPending(channel, timing);
}

void NoteToMidiConverter::convertAll(const NoteEventBuffer& notes, std::int32_t forcedChannel,
                                     const Timing& timing) noexcept
{
    const std::uint32_t count = notes.getCount();
    if (count == 0) {
        return;
    }
    // One pass finds the channels that have events and those whose frames need their notes held back behind
    // the messages that go as they are met; the other channels send each note at once.
    std::uint32_t channels = 0;
    std::uint32_t ordered = 0;
    const NoteEvent* const events = &notes[0];
    for (std::uint32_t index = 0; index < count; ++index) {
        const NoteEvent& event = events[index];
        const std::uint32_t bit = 1u << (static_cast<std::uint32_t>(event.channel) & 15);
        const std::int32_t type = event.eventType;
        channels |= bit;
        ordered |= type == NoteEvent::WRAPPED_MIDI_EVENT || type == NoteEvent::SYSTEM_EXCLUSIVE ? bit : 0;
    }
    const bool send = engine::MidiProvider::isSlot(mSlot);
    if (forcedChannel >= 0) {
        const auto channel = static_cast<std::uint32_t>(forcedChannel) & 15;
        if (ordered != 0) {
            convert(notes, forcedChannel, channel, timing);
        } else if (send) {
            convertNotes<true, false>(events, count, channel, timing);
        } else {
            convertNotes<false, false>(events, count, channel, timing);
        }
        return;
    }
    for (; channels != 0; channels &= channels - 1) {
        const auto channel = static_cast<std::uint32_t>(std::countr_zero(channels));
        if ((ordered >> channel & 1u) != 0) {
            convert(notes, forcedChannel, channel, timing);
        } else if (send) {
            convertNotes<true, true>(events, count, channel, timing);
        } else {
            convertNotes<false, true>(events, count, channel, timing);
        }
    }
}

template <bool SEND, bool OWN_CHANNELS>
void NoteToMidiConverter::convertNotes(const NoteEvent* events, std::uint32_t count, std::uint32_t channel,
                                       const Timing& timing) noexcept
{
    ChannelState& state = mChannels[channel];
    // Locals, so that the stores of messages, which could be taken for stores to the events or the converter,
    // do not make every note read them again; the held words stay in registers, as a word in memory would
    // make each note wait for the last one's store.
    std::uint64_t low = state.held[0];
    std::uint64_t high = state.held[1];
    std::int32_t batched = mBatchCount;
    const Timing block = timing;
    const auto post = [&](std::uint32_t bytes, std::int64_t time) {
        if constexpr (SEND) {
            mBatch.messages[batched] = static_cast<std::int32_t>(bytes);
            mBatch.times[batched] = time;
            if (++batched == engine::MidiShortMessageBatch::CAPACITY) {
                mBatchCount = batched;
                flush();
                batched = 0;
            }
        }
    };
    // No event has this frame: the first note finds its host time.
    std::int32_t timedFrame = std::numeric_limits<std::int32_t>::min();
    std::int64_t time = 0;
    const NoteEvent* const end = events + count;
    for (const NoteEvent* event = events; event != end; ++event) {
        if (OWN_CHANNELS && (static_cast<std::uint32_t>(event->channel) & 15) != channel) {
            continue;
        }
        const std::int32_t type = event->eventType;
        if (type == NoteEvent::NOTE_ON || type == NoteEvent::NOTE_OFF) {
            const std::int32_t frame = event->time >> 8;
            const std::uint32_t key = static_cast<std::uint32_t>(event->key) & 127;
            const std::uint32_t velocity = engine::velocityByte(event->value);
            if (frame != timedFrame) {
                timedFrame = frame;
                time = block.hostTimeOf(frame);
            }
            const bool upper = key >= 64;
            std::uint64_t word = upper ? high : low;
            const std::uint64_t bit = std::uint64_t{1} << (key & 63);
            const std::uint32_t address = channel | key << 8;
            if (type == NoteEvent::NOTE_OFF) {
                word &= ~bit;
                post(0x80 | address | velocity << 16, time);
            } else {
                // A note on of a sounding key ends the sounding note first.
                if ((word & bit) != 0) {
                    post(0x80 | address, time);
                }
                word |= bit;
                post(0x90 | address | velocity << 16, time);
            }
            high = upper ? word : high;
            low = upper ? low : word;
        } else if (type == NoteEvent::PRESSURE_EXPRESSION) {
            setPressure(state, *event);
        }
    }
    state.held[0] = low;
    state.held[1] = high;
    mBatchCount = batched;
}

void NoteToMidiConverter::setPressure(ChannelState& state, const NoteEvent& event) noexcept
{
    engine::ParameterRamp& ramp = state.pressure[static_cast<std::uint32_t>(event.key) & 127];
    if (event.time < 256) {
        ramp.startRamp(event.value, event.rampFrames);
    } else {
        ramp.pushPoint(event.time >> 8, event.value, event.rampFrames);
    }
}

[[gnu::always_inline]] inline void NoteToMidiConverter::post(std::int32_t message, std::int64_t time) noexcept
{
    if (!engine::MidiProvider::isSlot(mSlot)) {
        return;
    }
    mBatch.messages[mBatchCount] = message;
    mBatch.times[mBatchCount] = time;
    if (++mBatchCount == engine::MidiShortMessageBatch::CAPACITY) {
        flush();
    }
}

void NoteToMidiConverter::flush() noexcept
{
    if (mBatchCount > 0) {
        engine::MidiProvider::queueShortMessagesRtSafe(mSlot, mBatch.messages, mBatch.times, mBatchCount);
        mBatchCount = 0;
    }
}

void NoteToMidiConverter::postSysex(const NoteEvent& event, std::int64_t time) noexcept
{
    const std::int32_t length = event.sysexLength;
    if (length < 0 || length > NoteEvent::MAX_SYSEX_BYTES) {
        ++mDroppedSysex;
        return;
    }
    if (!engine::MidiProvider::isSlot(mSlot)) {
        return;
    }
    // The short messages met before it go before it.
    flush();
    const auto size = static_cast<std::size_t>(length) + 1;
    auto* data = static_cast<std::uint8_t*>(base::core::poolTryAllocate(size));
    if (data == nullptr) {
        ++mDroppedSysex;
        return;
    }
    std::memcpy(data, event.sysexBytes, static_cast<std::size_t>(length));
    data[length] = 0;
    engine::MidiProvider::queueDataBlockRtSafe(mSlot, data, length, time);
}

[[gnu::always_inline]] inline void NoteToMidiConverter::queueNote(const NoteEventBuffer& notes, std::uint32_t index,
                                                                  std::uint32_t channel, const Timing& timing) noexcept
{
    // A frame with more note ons and offs than the ring holds sends the earlier ones now, still after the frame's
    // other messages met so far.
    if (mPendingCount == PENDING_CAPACITY) {
        emitPending(channel, timing);
    }
    mPending[mPendingCount++] = &notes[index];
}

[[gnu::always_inline]] inline void NoteToMidiConverter::emitPending(std::uint32_t channel,
                                                                    const Timing& timing) noexcept
{
    // The pending notes share a frame unless the stream goes back in time: its host time is found once.
    std::int32_t frame = 0;
    std::int64_t time = 0;
    for (std::uint32_t index = 0; index < mPendingCount; ++index) {
        const NoteEvent& event = *mPending[index];
        if (index == 0 || event.time >> 8 != frame) {
            frame = event.time >> 8;
            time = timing.hostTimeOf(frame);
        }
        emit(event, channel, time);
    }
    mPendingCount = 0;
}

[[gnu::always_inline]] inline void NoteToMidiConverter::emit(const NoteEvent& event, std::uint32_t channel,
                                                             std::int64_t time) noexcept
{
    const std::uint32_t key = static_cast<std::uint32_t>(event.key) & 127;
    const auto message = [&](std::uint32_t status, std::uint32_t velocity) {
        return static_cast<std::int32_t>(status | channel | key << 8 | velocity << 16);
    };
    std::uint64_t& word = mChannels[channel].held[key >> 6];
    const std::uint64_t bit = std::uint64_t{1} << (key & 63);
    if (event.eventType == NoteEvent::NOTE_OFF) {
        word &= ~bit;
        post(message(0x80, engine::velocityByte(event.value)), time);
        return;
    }
    // A note on of a sounding key ends the sounding note first, so that the output's note ons and offs pair up.
    if ((word & bit) != 0) {
        post(message(0x80, 0), time);
    }
    word |= bit;
    post(message(0x90, engine::velocityByte(event.value)), time);
}

} // namespace kst::core
