// engine/midi/MidiOutputQueue.h — an output in front of another (its target) that delivers the messages to the
// target in time order from its own real-time thread, "MIDI Output Queue". Any thread may queue; queueing takes
// a record made in advance (65,535 of them), so it does not allocate in the common case. The thread runs
// exactly while the target is open; closing or destroying the queue hands every message still queued to the
// target at once, in order.
#pragma once

#include "base/core/ConcurrentQueue.h"
#include "base/core/Semaphore.h"
#include "base/core/Thread.h"
#include "engine/midi/MidiOutput.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

namespace engine::MidiSystem {

/// One queued message; the queue thread links the ones it holds into a list ordered by (time, sequence).
struct QueuedMidiMessage {
    QueuedMidiMessage* next = nullptr;
    QueuedMidiMessage* previous = nullptr;
    std::int64_t time = 0;
    std::uint64_t sequence = 0;
    std::int32_t message = 0; // 0 for system-exclusive data
    std::int32_t length = 0;  // 0 for a short message
    std::uint8_t* data = nullptr; // owned: a pool block of length + 1 bytes
    bool isSysex = false;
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

    /// Queues the message; time 0 goes out before every timed message, in queueing order.
    /// Thread-safe: yes. Realtime-safe: no heap call while spare records last (and the calling thread's
    /// producer exists); may allocate a record beyond them.
    void sendShortMessage(std::int32_t message, std::int64_t time) override;
    /// As sendShortMessage; the queue owns the bytes (a pool block of length + 1 bytes; length must not be
    /// negative when there are bytes) from the call on, whatever becomes of the message.
    void sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time) override;

    MidiOutput& getTarget() const noexcept { return *mTarget; }
    /// Records the queue owns, spare or in use. Thread-safe: yes.
    std::int64_t getAllocatedCount() const noexcept { return mAllocatedCount.load(std::memory_order_relaxed); }
    /// Records queued or being sent. Thread-safe: yes.
    std::int64_t getInUseCount() const noexcept
    {
        const std::int64_t recycled = mRecycledCount.load(std::memory_order_relaxed);
        return mImmediateCounter.load(std::memory_order_relaxed) +
               static_cast<std::int64_t>(mSequenceCounter.load(std::memory_order_relaxed)) - recycled;
    }
    /// Records the pending queue could not take, whose messages were dropped. Thread-safe: yes.
    std::int64_t getDroppedCount() const noexcept { return mDroppedCount.load(std::memory_order_relaxed); }

private:
    void enqueue(std::int64_t time, std::int32_t message, std::uint8_t* data, std::int32_t length, bool isSysex);
    QueuedMidiMessage* takeSpareRecord();
    void recycleMessage(QueuedMidiMessage* record) noexcept;
    void startThread();
    void stopThread();
    void run();
    void deliver(QueuedMidiMessage* record);

    base::core::SmartPtr<base::core::LambdaThread> mThread;
    const std::unique_ptr<MidiOutput> mTarget;
    Clock& mClock;
    base::core::Semaphore mWakeUp; // signalled by the producer that finds the thread asleep, and to stop
    // Set by the queue thread before it sleeps, cleared by the producer that takes the wake-up on itself. Only
    // acq_rel exchanges touch it, so they are totally ordered: either the thread's exchange before sleeping
    // comes after a producer's and sees its record, or the producer's comes after and finds the thread asleep.
    alignas(64) std::atomic<bool> mSleeping{false};
    // Release on stop; pairs with the acquire loads of the queue thread.
    alignas(64) std::atomic<bool> mStop{false};
    moodycamel::ConcurrentQueue<QueuedMidiMessage*> mFreeList{FREE_LIST_CAPACITY};
    moodycamel::ConcurrentQueue<QueuedMidiMessage*> mPending{PENDING_CAPACITY};
    // Relaxed: counters on their own. Those the producers change and the one the queue thread changes sit on
    // their own cache lines, so that a message does not move a line between the two sides twice.
    alignas(64) std::atomic<std::int64_t> mImmediateCounter{0};
    std::atomic<std::uint64_t> mSequenceCounter{0};
    alignas(64) std::atomic<std::int64_t> mRecycledCount{0};
    alignas(64) std::atomic<std::int64_t> mAllocatedCount{0};
    std::atomic<std::int64_t> mDroppedCount{0};
};

} // namespace engine::MidiSystem
