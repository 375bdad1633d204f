#include "engine/analysis/NoteDisplayNodes.h"

#include "engine/analysis/RecordAccess.h"

#include "engine/graph/Context.h"

#include <cstdint>

namespace kst::core {

void NoteLedAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index != 0) {
        return;
    }
    mInput = outport;
    updateProcessFunc(nullptr);
}

void NoteLedAtomNode::stop()
{
    SharedMemoryAnalysisAtomNode::stop();
    mNotes.clear();
    if (void* record = getRecord()) {
        storeField(record, 0, std::int32_t{0});
    }
}

void NoteLedAtomNode::clearAllBuffers()
{
    mNotes.clear();
}

engine::ProcessableAndProcessFunc NoteLedAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing() && mInput != nullptr) {
        return engine::ProcessableAndProcessFunc::of(this, &NoteLedAtomNode::process);
    }
    // Nothing follows the stream now: the notes it held may end unseen.
    mNotes.clear();
    return {};
}

void NoteLedAtomNode::process(const engine::Context*)
{
    if (const auto* events = noteEventsOf(mInput)) {
        for (std::uint32_t index = 0; index < events->getCount(); ++index) {
            const engine::NoteEvent& event = (*events)[index];
            if (event.eventType != engine::NoteEvent::NOTE_ON && event.eventType != engine::NoteEvent::NOTE_OFF) {
                continue;
            }
            const std::int32_t key = keyOf(event);
            if (key == NO_KEY) {
                ++mSkippedEvents;
                continue;
            }
            const auto channel = static_cast<std::uint32_t>(event.channel) & (engine::ActiveNoteSet::CHANNELS - 1);
            if (event.eventType == engine::NoteEvent::NOTE_ON) {
                mNotes.add(channel, static_cast<std::uint32_t>(key));
            } else {
                mNotes.remove(channel, static_cast<std::uint32_t>(key));
            }
        }
    }
    if (void* record = getRecord()) {
        storeField(record, 0, std::int32_t{engine::hasActiveNotes(mNotes) ? 1 : 0});
    }
}

void NoteObserverAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == 0) {
        mInput = outport;
    }
}

engine::ProcessableAndProcessFunc NoteObserverAtomNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (isPublishing()) {
        return engine::ProcessableAndProcessFunc::of(this, &NoteObserverAtomNode::process);
    }
    return {};
}

namespace {

constexpr std::uint32_t typeBit(std::int32_t type) noexcept
{
    return std::uint32_t{1} << type;
}

/// The types the record shows.
constexpr std::uint32_t SHOWN_TYPES =
    typeBit(engine::NoteEvent::NOTE_ON) | typeBit(engine::NoteEvent::NOTE_OFF) |
    typeBit(engine::NoteEvent::TUNING_EXPRESSION) | typeBit(engine::NoteEvent::TIMBRE_EXPRESSION) |
    typeBit(engine::NoteEvent::PRESSURE_EXPRESSION) | typeBit(engine::NoteEvent::NOTE_CHOKE);

bool isShown(std::int32_t type) noexcept
{
    return static_cast<std::uint32_t>(type) < 32 && (SHOWN_TYPES >> type & 1u) != 0;
}

} // namespace

void NoteObserverAtomNode::take(const engine::EventBuffer<engine::NoteEvent>& events, std::uint32_t first) noexcept
{
    constexpr std::int32_t MASK = RING_SIZE - 1;
    // In locals: the ring's stores could otherwise reach the indices, as far as the compiler knows.
    const std::int32_t read = mRead;
    std::int32_t write = mWrite;
    const std::uint32_t count = events.getCount();
    for (std::uint32_t index = first; index < count; ++index) {
        const engine::NoteEvent& event = events[index];
        // What the record does not show need not wait for its time.
        if (!isShown(event.eventType)) {
            continue;
        }
        const std::int32_t key = keyOf(event);
        if (key == NO_KEY) {
            ++mSkippedEvents;
            continue;
        }
        const std::int32_t next = (write + 1) & MASK;
        // A full ring keeps what waits: those events are older than this one.
        if (next == read) {
            ++mDroppedEvents;
            continue;
        }
        mRing[write] = {mFramesRun + (event.time >> 8), event.value, static_cast<std::int16_t>(event.eventType),
                        static_cast<std::int16_t>(key)};
        write = next;
    }
    mWrite = write;
}

namespace {

/// The key bits of the record (sounding keys, then the keys a choke released: four uint64 words), changed in
/// place.
struct RecordKeyBits {
    unsigned char* record;

    void set(std::size_t offset, std::int32_t key, bool on) const noexcept
    {
        const std::size_t word = offset + sizeof(std::uint64_t) * static_cast<std::size_t>(key >> 6);
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        const auto bits = loadField<std::uint64_t>(record, word);
        storeField(record, word, on ? bits | bit : bits & ~bit);
    }
};

/// The record's key bits in the node's hands over a run of events, written back once: the record's words are
/// not loaded and stored again for every note behind the floats' stores.
struct HeldKeyBits {
    static constexpr std::size_t WORDS = 4;
    std::uint64_t words[WORDS];

    explicit HeldKeyBits(const unsigned char* record) noexcept
    {
        for (std::size_t word = 0; word < WORDS; ++word) {
            words[word] = loadField<std::uint64_t>(record, sizeof(std::uint64_t) * word);
        }
    }
    void storeTo(unsigned char* record) const noexcept
    {
        for (std::size_t word = 0; word < WORDS; ++word) {
            storeField(record, sizeof(std::uint64_t) * word, words[word]);
        }
    }
    void set(std::size_t offset, std::int32_t key, bool on) noexcept
    {
        std::uint64_t& bits = words[offset / sizeof(std::uint64_t) + static_cast<std::size_t>(key >> 6)];
        const std::uint64_t bit = std::uint64_t{1} << (key & 63);
        bits = on ? bits | bit : bits & ~bit;
    }
};

void setKeyValue(unsigned char* record, std::size_t offset, std::int32_t key, float value) noexcept
{
    storeField(record, offset + sizeof(float) * static_cast<std::size_t>(key), value);
}

/// One event into the record, its key bits into bits (the record's own or held ones).
template <typename KeyBits>
[[gnu::always_inline]] inline void apply(KeyBits& bits, unsigned char* record, std::int32_t type, std::int32_t key,
                                        float value) noexcept
{
    constexpr std::size_t SOUNDING = NoteObserverAtomNode::SOUNDING_OFFSET;
    constexpr std::size_t RELEASED = NoteObserverAtomNode::RELEASED_OFFSET;
    constexpr std::size_t TUNING = NoteObserverAtomNode::TUNING_OFFSET;
    constexpr std::size_t TIMBRE = NoteObserverAtomNode::TIMBRE_OFFSET;
    constexpr std::size_t PRESSURE = NoteObserverAtomNode::PRESSURE_OFFSET;
    // Tests rather than a table: the type of a stream's next event is guessed better.
    if (type == engine::NoteEvent::NOTE_ON) {
        bits.set(SOUNDING, key, true);
        bits.set(RELEASED, key, false);
        setKeyValue(record, NoteObserverAtomNode::VELOCITY_OFFSET, key, value);
        setKeyValue(record, TUNING, key, 0.0f);
        setKeyValue(record, TIMBRE, key, 0.0f);
        setKeyValue(record, PRESSURE, key, 0.0f);
    } else if (type == engine::NoteEvent::NOTE_OFF) {
        bits.set(SOUNDING, key, false);
    } else if (type == engine::NoteEvent::TUNING_EXPRESSION) {
        setKeyValue(record, TUNING, key, value);
    } else if (type == engine::NoteEvent::TIMBRE_EXPRESSION) {
        setKeyValue(record, TIMBRE, key, value);
    } else if (type == engine::NoteEvent::PRESSURE_EXPRESSION) {
        setKeyValue(record, PRESSURE, key, value);
    } else if (type == engine::NoteEvent::NOTE_CHOKE) {
        bits.set(SOUNDING, key, false);
        bits.set(RELEASED, key, true);
    }
}

/// What applyHeard does with an event heard: writes it into the record, its key bits into held ones.
struct HearIntoRecord {
    HeldKeyBits& bits;
    unsigned char* record;

    [[gnu::always_inline]] void operator()(const engine::NoteEvent& event, std::int32_t key) const noexcept
    {
        apply(bits, record, event.eventType, key, event.value);
    }
};

/// ... or nothing, without a record.
struct HearNothing {
    void operator()(const engine::NoteEvent&, std::int32_t) const noexcept {}
};

/// applyHeard's loop: hear(event, key) for each event heard, up to the first that must wait, whose index it
/// returns; each event's time tested (Wait) or, for a block whose events are all heard, none: the test stays out of
/// the loop.
template <bool Wait, typename Hear>
[[gnu::always_inline]] inline std::uint32_t applyHeardEvents(const engine::NoteEvent* records, std::uint32_t count,
                                                             std::int64_t heardBeforeTime, std::uint32_t& skipped,
                                                             const Hear& hear) noexcept
{
    for (std::uint32_t index = 0; index < count; ++index) {
        const engine::NoteEvent& event = records[index];
        const std::int32_t key = keyOf(event);
        if (key == NO_KEY) [[unlikely]] {
            skipped += isShown(event.eventType) ? 1 : 0;
            continue;
        }
        if constexpr (Wait) {
            if (event.time >= heardBeforeTime) [[unlikely]] {
                return index;
            }
        }
        hear(event, key);
    }
    return count;
}

} // namespace

// On a 64-byte boundary of its own: where its loop falls among the fetch windows moves the loop's time by as much
// as half, whatever else the binary holds.
[[gnu::aligned(64)]] std::uint32_t
NoteObserverAtomNode::applyHeard(const engine::EventBuffer<engine::NoteEvent>& events, unsigned char* record,
                                 std::int64_t heardBefore) noexcept
{
    // Read once: the record's stores could otherwise reach the buffer, as far as the compiler knows.
    const std::uint32_t count = events.getCount();
    if (count == 0) {
        return 0;
    }
    const engine::NoteEvent* records = &events[0];
    // The 24.8 time of the first frame not heard in this block.
    const std::int64_t heardBeforeTime = heardBefore * 256;
    std::uint32_t skipped = 0;
    std::uint32_t heard = 0;
    if (record == nullptr) {
        heard = applyHeardEvents<true>(records, count, heardBeforeTime, skipped, HearNothing{});
    } else {
        HeldKeyBits bits(record);
        // Types the record does not show leave it alone.
        const HearIntoRecord hear{bits, record};
        // Events come in time order: the last heard, every one is.
        heard = records[count - 1].time < heardBeforeTime
                    ? applyHeardEvents<false>(records, count, heardBeforeTime, skipped, hear)
                    : applyHeardEvents<true>(records, count, heardBeforeTime, skipped, hear);
        bits.storeTo(record);
    }
    mSkippedEvents += skipped;
    return heard;
}

void NoteObserverAtomNode::process(const engine::Context* context)
{
    constexpr std::int32_t MASK = RING_SIZE - 1;
    // Heard once the project's delay, less the one already present here, has passed.
    const std::int64_t frames = context->blockFrames;
    const std::int64_t delay = std::int64_t{context->processingDelay} - getAbsoluteDelay();
    const std::int64_t heardBefore = frames - delay;
    auto* record = static_cast<unsigned char*>(getRecord());
    if (const auto* events = noteEventsOf(mInput)) {
        // With nothing waiting, what is heard in this block needs no place in the ring.
        const std::uint32_t first = mRead == mWrite ? applyHeard(*events, record, heardBefore) : 0;
        if (first < events->getCount()) {
            take(*events, first);
        }
    }
    std::int32_t read = mRead;
    const std::int32_t write = mWrite;
    const std::int64_t heardBeforeFrame = mFramesRun + heardBefore;
    while (read != write && mRing[read].frame < heardBeforeFrame) {
        if (record != nullptr) {
            const Pending& event = mRing[read];
            RecordKeyBits bits{record};
            apply(bits, record, event.type, event.key, event.value);
        }
        read = (read + 1) & MASK;
    }
    mRead = read;
    mFramesRun += frames;
}

} // namespace kst::core
