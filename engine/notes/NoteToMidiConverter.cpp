#include "engine/notes/NoteToMidiConverter.h"

#include "base/core/FixedBlockPool.h"
#include "engine/graph/Context.h"
#include "engine/graph/MidiNoteEventConverter.h"
#include "engine/midi/MidiProvider.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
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

/// Posts the messages of a note on (on) or off at address (channel and key) whose held bit is bit of word, and
/// updates the bit. A note on of a sounding key ends the sounding note first, so that the output's note ons and
/// offs pair up.
template <typename Post>
[[gnu::always_inline]] inline void playNote(bool on, std::uint32_t address, std::uint32_t velocity,
                                            std::uint64_t& word, std::uint64_t bit, Post&& post)
{
    if (on && (word & bit) != 0) {
        post(0x80 | address);
    }
    word = on ? word | bit : word & ~bit;
    post((on ? 0x90 : 0x80) | address | velocity << 16);
}

/// The key and velocity byte of a note on or off.
struct NoteFields {
    std::uint32_t key;
    std::uint32_t velocity;
};

/// The fields of a note on or off, and in time the host time of its frame, found again only when the frame
/// differs from timedFrame's.
[[gnu::always_inline]] inline NoteFields readNote(const NoteEvent& event, const NoteToMidiConverter::Timing& timing,
                                                  std::int32_t& timedFrame, std::int64_t& time)
{
    const std::int32_t frame = event.time >> 8;
    const NoteFields fields{static_cast<std::uint32_t>(event.key) & 127, engine::velocityByte(event.value)};
    if (frame != timedFrame) {
        timedFrame = frame;
        time = timing.hostTimeOf(frame);
    }
    return fields;
}

} // namespace

NoteToMidiConverter::~NoteToMidiConverter()
{
    if (mClaimed != nullptr) {
        engine::MidiProvider::queueShortMessageBatchRtSafe(mSlot, mClaimed, 0);
    }
}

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
    forEachHeldKey(mHeld[channel], [&](std::uint32_t key) {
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
    std::uint64_t (&held)[2] = mHeld[channel];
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
    mHeldChannels &= ~(1u << channel);
}

void NoteToMidiConverter::releaseAll(float velocity, const Timing& timing) noexcept
{
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        releaseChannel(channel, velocity, timing);
    }
}

inline void NoteToMidiConverter::updateHeldChannel(std::uint32_t channel) noexcept
{
    const std::uint32_t bit = 1u << channel;
    mHeldChannels = (mHeld[channel][0] | mHeld[channel][1]) != 0 ? mHeldChannels | bit : mHeldChannels & ~bit;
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
    updateHeldChannel(channel);
}

void NoteToMidiConverter::convertAll(const NoteEventBuffer& notes, std::int32_t forcedChannel,
                                     const Timing& timing) noexcept
{
    const std::uint32_t count = notes.getCount();
    if (count == 0) {
        return;
    }
    const NoteEvent* const events = &notes[0];
    if (count <= STAGED_EVENTS) {
        if (forcedChannel >= 0 ? convertStaged<false>(events, count, static_cast<std::uint32_t>(forcedChannel) & 15,
                                                      timing)
                               : convertStaged<true>(events, count, 0, timing)) {
            return;
        }
    }
    // One pass finds the channels that have events and those whose frames need their notes held back behind
    // the messages that go as they are met; the other channels send each note at once.
    std::uint32_t channels = 0;
    std::uint32_t ordered = 0;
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
    std::uint64_t low = mHeld[channel][0];
    std::uint64_t high = mHeld[channel][1];
    std::int32_t batched = mBatchCount;
    engine::MidiShortMessageBatch* target = &batch();
    const Timing block = timing;
    std::int64_t time = 0;
    const auto post = [&](std::uint32_t bytes) {
        if constexpr (SEND) {
            target->messages[batched] = static_cast<std::int32_t>(bytes);
            target->times[batched] = time;
            if (++batched == engine::MidiShortMessageBatch::CAPACITY) {
                mBatchCount = batched;
                flush();
                batched = 0;
                target = &batch();
            }
        }
    };
    // No event has this frame: the first note finds its host time.
    std::int32_t timedFrame = std::numeric_limits<std::int32_t>::min();
    const NoteEvent* const end = events + count;
    for (const NoteEvent* event = events; event != end; ++event) {
        if (OWN_CHANNELS && (static_cast<std::uint32_t>(event->channel) & 15) != channel) {
            continue;
        }
        const std::int32_t type = event->eventType;
        if (type == NoteEvent::NOTE_ON || type == NoteEvent::NOTE_OFF) {
            const auto [key, velocity] = readNote(*event, block, timedFrame, time);
            const bool upper = key >= 64;
            std::uint64_t word = upper ? high : low;
            const std::uint64_t bit = std::uint64_t{1} << (key & 63);
            playNote(type == NoteEvent::NOTE_ON, channel | key << 8, velocity, word, bit, post);
            high = upper ? word : high;
            low = upper ? low : word;
        } else if (type == NoteEvent::PRESSURE_EXPRESSION) {
            setPressure(state, *event);
        }
    }
    mHeld[channel][0] = low;
    mHeld[channel][1] = high;
    updateHeldChannel(channel);
    mBatchCount = batched;
}

template <bool OWN_CHANNELS>
bool NoteToMidiConverter::convertStaged(const NoteEvent* events, std::uint32_t count, std::uint32_t forcedChannel,
                                        const Timing& timing) noexcept
{
    // Locals, kept only once no event asks for the ordered conversion; a walk per channel would pass every
    // other channel's events and need a pass before it to find the channels.
    std::uint64_t held[CHANNELS * 2];
    std::memcpy(held, mHeld, sizeof held);
    // Each channel's next staged message.
    static constexpr auto STARTS = [] {
        std::array<std::uint32_t, CHANNELS> starts{};
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            starts[channel] = channel * STAGED_MESSAGES;
        }
        return starts;
    }();
    std::array<std::uint32_t, CHANNELS> next = STARTS;
    std::int32_t* const messages = mStagedMessages;
    std::int64_t* const times = mStagedTimes;
    bool pressure = false;
    const Timing block = timing;
    // No event has this frame: the first note finds its host time.
    std::int32_t timedFrame = std::numeric_limits<std::int32_t>::min();
    std::int64_t time = 0;
    const NoteEvent* const end = events + count;
    for (const NoteEvent* event = events; event != end; ++event) {
        const auto type = static_cast<std::uint32_t>(event->eventType);
        if (type <= NoteEvent::NOTE_OFF) {
            const std::uint32_t channel =
                OWN_CHANNELS ? static_cast<std::uint32_t>(event->channel) & 15 : forcedChannel;
            const auto [key, velocity] = readNote(*event, block, timedFrame, time);
            std::uint32_t at = next[channel];
            playNote(type == NoteEvent::NOTE_ON, channel | key << 8, velocity, held[channel * 2 + (key >> 6)],
                     std::uint64_t{1} << (key & 63), [&](std::uint32_t bytes) {
                         messages[at] = static_cast<std::int32_t>(bytes);
                         times[at] = time;
                         ++at;
                     });
            next[channel] = at;
        } else if (type == NoteEvent::PRESSURE_EXPRESSION) {
            pressure = true;
        } else if (type == NoteEvent::WRAPPED_MIDI_EVENT || type == NoteEvent::SYSTEM_EXCLUSIVE) {
            return false;
        }
    }
    // Only the channels with notes, which stage a message each, changed their held keys.
    std::uint32_t untouched = 0;
    for (std::uint32_t channel = 0; channel < CHANNELS; channel += 4) {
        const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&next[channel])),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(&STARTS[channel])));
        untouched |= static_cast<std::uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(same))) << channel;
    }
    const std::uint32_t touched = ~untouched & 0xFFFFu;
    for (std::uint32_t channels = touched; channels != 0; channels &= channels - 1) {
        const auto channel = static_cast<std::uint32_t>(std::countr_zero(channels));
        mHeld[channel][0] = held[channel * 2];
        mHeld[channel][1] = held[channel * 2 + 1];
        updateHeldChannel(channel);
    }
    // The ramps are apart from the notes: each still takes its points in the stream's order.
    if (pressure) {
        for (const NoteEvent* event = events; event != end; ++event) {
            if (event->eventType == NoteEvent::PRESSURE_EXPRESSION) {
                setPressure(mChannels[OWN_CHANNELS ? static_cast<std::uint32_t>(event->channel) & 15 : forcedChannel],
                            *event);
            }
        }
    }
    if (engine::MidiProvider::isSlot(mSlot)) {
        for (std::uint32_t channels = touched; channels != 0; channels &= channels - 1) {
            const auto channel = static_cast<std::uint32_t>(std::countr_zero(channels));
            postStaged(STARTS[channel], next[channel] - STARTS[channel]);
        }
    }
    return true;
}

void NoteToMidiConverter::postStaged(std::uint32_t first, std::uint32_t count) noexcept
{
    for (std::uint32_t done = 0; done < count;) {
        if (mBatchCount == 0 && mClaimed == nullptr) {
            mClaimed = engine::MidiProvider::claimShortMessageBatchRtSafe();
        }
        engine::MidiShortMessageBatch& target = batch();
        const auto room = static_cast<std::uint32_t>(engine::MidiShortMessageBatch::CAPACITY - mBatchCount);
        const std::uint32_t taken = std::min(room, count - done);
        std::memcpy(target.messages + mBatchCount, mStagedMessages + first + done, taken * sizeof(std::int32_t));
        std::memcpy(target.times + mBatchCount, mStagedTimes + first + done, taken * sizeof(std::int64_t));
        mBatchCount += static_cast<std::int32_t>(taken);
        done += taken;
        if (mBatchCount == engine::MidiShortMessageBatch::CAPACITY) {
            flush();
        }
    }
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
    engine::MidiShortMessageBatch& target = batch();
    target.messages[mBatchCount] = message;
    target.times[mBatchCount] = time;
    if (++mBatchCount == engine::MidiShortMessageBatch::CAPACITY) {
        flush();
    }
}

void NoteToMidiConverter::flush() noexcept
{
    if (mClaimed != nullptr) {
        engine::MidiProvider::queueShortMessageBatchRtSafe(mSlot, mClaimed, mBatchCount);
        mClaimed = nullptr;
    } else if (mBatchCount > 0) {
        engine::MidiProvider::queueShortMessagesRtSafe(mSlot, mBatch.messages, mBatch.times, mBatchCount);
    }
    mBatchCount = 0;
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
    playNote(event.eventType != NoteEvent::NOTE_OFF, channel | key << 8, engine::velocityByte(event.value),
             mHeld[channel][key >> 6], std::uint64_t{1} << (key & 63),
             [&](std::uint32_t message) { post(static_cast<std::int32_t>(message), time); });
}

} // namespace kst::core
