// engine/midi/MidiOutputQueue.h — an output in front of another (its target) that delivers the messages to the
// target in time order from its own real-time thread, "MIDI Output Queue". Any thread may queue; a message
// travels to the thread by value and the thread takes what has arrived in bulk, so queueing a message writes its
// slot in the pending queue and nothing else shared, with no locked instruction. Messages that must wait for
// their time go into records the thread owns (65,535 made in advance), so neither side allocates in the common
// case. The thread runs exactly while the target is open; closing or destroying the queue hands every message
// still queued to the target at once, in order.
#pragma once

#include "base/core/AsymmetricFence.h"
#include "base/core/ConcurrentQueue.h"
#include "base/core/Semaphore.h"
#include "base/core/Thread.h"
#include "engine/midi/MidiOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace engine::MidiSystem {

/// One queued message, as it travels from the queueing thread to the queue thread.
struct PendingMidiMessage {
    std::int64_t time = 0; // 0: at once, before every timed message
    // The queueing thread's own count: orders its messages of equal times. Messages of different threads are
    // concurrent and may go in either order.
    std::uint64_t sequence : 63 = 0;
    std::uint64_t isSysex : 1 = 0;
    std::uint8_t* data = nullptr; // owned: a pool block of length + 1 bytes
    std::int32_t message = 0;     // 0 for system-exclusive data
    std::int32_t length = 0;      // 0 for a short message
};

/// A message waiting for its time, linked into the queue thread's list ordered by (time, sequence).
struct QueuedMidiMessage {
    QueuedMidiMessage* next = nullptr;
    QueuedMidiMessage* previous = nullptr;
    PendingMidiMessage message;
};

class MidiOutputQueue final : public MidiOutput {
public:
    /// The queue thread's view of time: the host clock in production, a stepped one in tests.
    class Clock {
    public:
        virtual ~Clock() = default;
        /// The host time in ns. Thread-safe: yes. Realtime-safe: yes.
        virtual std::int64_t now() = 0;
        /// Waits for a signal of the semaphore, at most until the host time deadline when one is given; true
        /// when it took a signal. Realtime-safe: yes (blocks only on the semaphore).
        virtual bool wait(base::core::Semaphore& wakeUp, std::optional<std::int64_t> deadline) = 0;
    };

    /// The host clock, for the life of the process.
    static Clock& hostClock() noexcept;

    static constexpr std::int64_t FREE_LIST_CAPACITY = 65536;
    static constexpr std::int64_t PENDING_CAPACITY = 65536;
    static constexpr std::int64_t PREALLOCATED = 65535;
    /// Messages due this soon are sent in the current pass rather than waited for.
    static constexpr std::int64_t SEND_AHEAD_NS = 100000;

    /// Takes the target over; starts the thread at once when the target is open. The clock must outlive the queue.
    explicit MidiOutputQueue(std::unique_ptr<MidiOutput> target, Clock& clock = hostClock());
    /// Closes the queue, which flushes it, and frees the records.
    ~MidiOutputQueue() override;

    bool isOpen() const override { return mTarget->isOpen(); }
    bool supportsTimestamps() const override { return true; }
    bool isQueue() const override { return true; }
    /// Stops the thread, opens the target on its own port and starts the thread again; reports "Could not open
    /// target device" when the target stays closed.
    void open(const base::core::SmartPtr<ConnectedMidiPortInfo>& port) override;
    /// Stops the thread, which first hands every queued message to the target, then closes the target.
    void close() override;
    void closeAfterError() override {}

    /// Queues the message; time 0 goes out before every timed message. One thread's messages of equal times (time 0
    /// included) go out in the order it queued them.
    /// Thread-safe: yes. Realtime-safe: no heap call once the calling thread's producer exists, while the
    /// pending queue has room (65,536 messages in flight).
    void sendShortMessage(std::int32_t message, std::int64_t time) override;
    /// As sendShortMessage; the queue owns the bytes (a pool block of length + 1 bytes; length must not be
    /// negative when there are bytes) from the call on, whatever becomes of the message.
    void sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time) override;

    MidiOutput& getTarget() const noexcept { return *mTarget; }
    /// Records the queue owns, spare or holding a waiting message. Thread-safe: yes.
    std::int64_t getAllocatedCount() const noexcept { return mAllocatedCount.load(std::memory_order_relaxed); }
    /// Messages queued and not yet sent or discarded; exact once no thread is queueing. Thread-safe: yes.
    std::int64_t getInUseCount() const noexcept
    {
        return static_cast<std::int64_t>(mPending.size_approx()) + mHeldCount.load(std::memory_order_relaxed);
    }
    /// Messages the pending queue could not take, which were dropped. Thread-safe: yes.
    std::int64_t getDroppedCount() const noexcept { return mDroppedCount.load(std::memory_order_relaxed); }

private:
    class Scheduler;

    void enqueue(const PendingMidiMessage& message);
    void startThread();
    void stopThread();
    void run();
    /// The rest are the queue thread's, or the owner's while no thread runs.
    void deliver(PendingMidiMessage& message);
    void finish(PendingMidiMessage& message) noexcept;
    void holdMore(std::int64_t count) noexcept;
    QueuedMidiMessage* takeSpareRecord();
    void releaseRecord(QueuedMidiMessage* record) noexcept;

    base::core::SmartPtr<base::core::LambdaThread> mThread;
    const std::unique_ptr<MidiOutput> mTarget;
    Clock& mClock;
    base::core::Semaphore mWakeUp; // signalled by the producer that finds the thread asleep, and to stop
    const base::core::AsymmetricFence mFence;
    // Set by the queue thread before it sleeps, cleared by it on waking and by the producer that takes the
    // wake-up on itself. The thread stores it and then looks for messages, a producer stores its message and then
    // looks at it, each side with its half of the fence between: either the thread finds the message or the
    // producer finds the flag set. The thread's half is the heavy one, since it sleeps far less often than
    // messages come.
    alignas(64) std::atomic<bool> mSleeping{false};
    // Release on stop; pairs with the acquire loads of the queue thread.
    alignas(64) std::atomic<bool> mStop{false};
    moodycamel::ConcurrentQueue<PendingMidiMessage> mPending{PENDING_CAPACITY};
    // Producers only, and only when the pending queue fails them.
    alignas(64) std::atomic<std::int64_t> mDroppedCount{0};
    // The queue thread's (or the owner's while no thread runs); atomic only for the readers of the counts.
    alignas(64) std::atomic<std::int64_t> mHeldCount{0}; // taken from the pending queue and not yet finished
    std::atomic<std::int64_t> mAllocatedCount{0};
    QueuedMidiMessage* mSpareRecords = nullptr; // the free list, linked through next
    std::int64_t mImmediateTime = 0;            // the last time given to a message queued with time 0
};

} // namespace engine::MidiSystem
