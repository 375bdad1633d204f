// engine/midi/MidiEventRing.h — a fixed ring of MIDI records from one writer at a time (MIDI dispatch under the
// MIDI input lock, or the provider's reader) to one reader on the audio thread. The writer never waits: it has no full check and overwrites
// what a reader that fell a whole ring behind has not read. Shared with the audio thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace engine {

template <typename Event, std::int32_t SIZE>
class MidiEventRing {
    static_assert(SIZE > 0 && (SIZE & (SIZE - 1)) == 0, "the indexes wrap by masking");

public:
    MidiEventRing() noexcept = default;
    /// Every record starts as fill, for readers that look at records nobody wrote yet.
    explicit MidiEventRing(const Event& fill) noexcept { std::fill(std::begin(mEvents), std::end(mEvents), fill); }

    /// Stores the record at the write index and advances it.
    /// Thread-safe: one writer at a time. Realtime-safe: yes.
    void write(const Event& event) noexcept
    {
        const std::int32_t index = mWriteIndex.load(std::memory_order_relaxed); // writer only
        mEvents[index] = event;
        // Publishes the record; pairs with the acquire in tryRead().
        mWriteIndex.store((index + 1) & (SIZE - 1), std::memory_order_release);
    }

    /// The next unread record into event; false when the reader has caught up.
    /// Thread-safe: one reader. Realtime-safe: yes.
    bool tryRead(Event& event) noexcept
    {
        const std::int32_t index = mReadIndex.load(std::memory_order_relaxed); // reader only
        // Pairs with the release in write(): the record is complete once its index is seen.
        if (index == mWriteIndex.load(std::memory_order_acquire)) {
            return false;
        }
        event = mEvents[index];
        mReadIndex.store((index + 1) & (SIZE - 1), std::memory_order_release);
        return true;
    }

    /// The next unread record into event, left unread, for a reader that decides from it whether to take it
    /// (takePeeked); false when the reader has caught up. Thread-safe: one reader. Realtime-safe: yes.
    bool tryPeek(Event& event) const noexcept
    {
        const std::int32_t index = mReadIndex.load(std::memory_order_relaxed); // reader only
        // Pairs with the release in write(), as in tryRead().
        if (index == mWriteIndex.load(std::memory_order_acquire)) {
            return false;
        }
        event = mEvents[index];
        return true;
    }

    /// Takes the record that the last successful tryPeek answered. Thread-safe: one reader. Realtime-safe: yes.
    void takePeeked() noexcept
    {
        const std::int32_t index = mReadIndex.load(std::memory_order_relaxed); // reader only
        mReadIndex.store((index + 1) & (SIZE - 1), std::memory_order_release);
    }

    /// For a reader that goes through the unread records before it takes them: the read index into first and
    /// the number of records written after it; record(first + i) for i below that number gives them, oldest
    /// first, and take(n) takes the first n. Thread-safe: one reader. Realtime-safe: yes.
    std::int32_t unread(std::int32_t& first) const noexcept
    {
        first = mReadIndex.load(std::memory_order_relaxed); // reader only
        // Pairs with the release in write(), as in tryRead(): every record before the index seen is complete.
        return (mWriteIndex.load(std::memory_order_acquire) - first) & (SIZE - 1);
    }
    /// The record at index, taken modulo the ring's size.
    const Event& record(std::int32_t index) const noexcept { return mEvents[index & (SIZE - 1)]; }
    /// Takes the first count unread records; count at most what unread gave. Thread-safe: one reader.
    /// Realtime-safe: yes.
    void take(std::int32_t count) noexcept
    {
        const std::int32_t index = mReadIndex.load(std::memory_order_relaxed); // reader only
        mReadIndex.store((index + count) & (SIZE - 1), std::memory_order_release);
    }

    static constexpr std::int32_t size() noexcept { return SIZE; }

private:
    Event mEvents[SIZE]{};
    std::atomic<std::int32_t> mReadIndex{0};  // reader
    std::atomic<std::int32_t> mWriteIndex{0}; // writer
};

} // namespace engine
