#include "engine/midi/MidiOutputQueue.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/SpinWait.h"
#include "engine/midi/MidiProvider.h"
#include "platform/host_time/HostTime.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <utility>

namespace engine::MidiSystem {

namespace {

constexpr std::chrono::microseconds IDLE_POLL{10};
// Messages taken from the pending queue in one go: a burst costs the queue's bookkeeping once per take, not once
// per message.
constexpr std::size_t TAKE_AT_ONCE = 128;

// Numbers each thread's messages to every queue; only the order of one thread's numbers matters.
thread_local std::uint64_t nextSequence = 0;

bool precedes(const PendingMidiMessage& a, const PendingMidiMessage& b) noexcept
{
    return a.time < b.time || (a.time == b.time && a.sequence < b.sequence);
}

void freeData(PendingMidiMessage& message) noexcept
{
    if (message.data != nullptr) {
        base::core::poolFree(static_cast<std::size_t>(message.length) + 1, message.data);
        message.data = nullptr;
    }
}

class HostClock final : public MidiOutputQueue::Clock {
public:
    std::int64_t now() override
    {
        return static_cast<std::int64_t>(platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime()));
    }

    bool wait(base::core::Semaphore& wakeUp, std::optional<std::int64_t> deadline) override
    {
        if (!deadline) {
            wakeUp.wait();
            return true;
        }
        const std::int64_t remaining = *deadline - now();
        return wakeUp.wait(remaining > 0 ? static_cast<double>(remaining) * 1e-9 : 0.0);
    }
};

} // namespace

// Named rather than anonymous: the scheduler, a member class of the queue, holds one.
namespace output_queue {

/// The queue thread's list of messages ordered by (time, sequence), earliest at the head.
class TimeOrderedList {
public:
    QueuedMidiMessage* head() const noexcept { return mHead; }

    /// Walks from the tail, since messages mostly come in time order.
    void insert(QueuedMidiMessage* record) noexcept
    {
        QueuedMidiMessage* before = mTail;
        while (before != nullptr && !precedes(before->message, record->message)) {
            before = before->previous;
        }
        record->previous = before;
        record->next = before != nullptr ? before->next : mHead;
        (record->next != nullptr ? record->next->previous : mTail) = record;
        (before != nullptr ? before->next : mHead) = record;
    }

    QueuedMidiMessage* popHead() noexcept
    {
        QueuedMidiMessage* record = mHead;
        mHead = record->next;
        (mHead != nullptr ? mHead->previous : mTail) = nullptr;
        record->next = nullptr;
        return record;
    }

private:
    QueuedMidiMessage* mHead = nullptr;
    QueuedMidiMessage* mTail = nullptr;
};

} // namespace output_queue

/// What the queue thread keeps while it runs: the messages last taken from the pending queue, those waiting for
/// their time and a cached "now". A taken message that is due goes straight to the target, merged in order with
/// the waiting ones; only one that must wait takes a record.
class MidiOutputQueue::Scheduler {
public:
    explicit Scheduler(MidiOutputQueue& queue) : mQueue(queue), mToken(queue.mPending), mNow(queue.mClock.now()) {}

    /// Takes everything that has arrived, after what was taken and not yet sent; whether it took any. A full
    /// batch waits in records and the taking goes on, so that whatever the batch sent next holds was in order
    /// with everything that had arrived before it.
    bool takeAll()
    {
        bool took = false;
        for (;;) {
            const std::size_t room = mTaken.size() - mCount;
            const std::size_t count = mQueue.mPending.try_dequeue_bulk(mToken, mTaken.begin() + mCount, room);
            mCount += count;
            mQueue.holdMore(static_cast<std::int64_t>(count));
            took = took || count > 0;
            if (count < room) {
                return took;
            }
            waitTaken();
        }
    }

    /// Sends what is due of the taken and the waiting messages, in (time, sequence) order; the taken ones that
    /// are not due join the waiting ones.
    void sendDue()
    {
        const auto taken = mTaken.begin();
        const auto end = taken + static_cast<std::ptrdiff_t>(mCount);
        mCount = 0;
        // One producer's messages come in order, so a batch is mostly sorted already.
        if (!std::is_sorted(taken, end, precedes)) {
            std::sort(taken, end, precedes);
        }
        for (auto message = taken; message != end; ++message) {
            while (mWaiting.head() != nullptr && precedes(mWaiting.head()->message, *message) &&
                   isDue(mWaiting.head()->message.time)) {
                sendHead();
            }
            if (!isDue(message->time)) {
                // So are the rest, being later.
                std::for_each(message, end, [this](PendingMidiMessage& later) { wait(later); });
                break;
            }
            mQueue.deliver(*message);
        }
        while (mWaiting.head() != nullptr && isDue(mWaiting.head()->message.time)) {
            sendHead();
        }
    }

    /// When the earliest waiting message is due; none when none waits.
    std::optional<std::int64_t> nextDue() const
    {
        return mWaiting.head() != nullptr ? std::optional{mWaiting.head()->message.time} : std::nullopt;
    }

    /// Sends the taken messages, those still in the pending queue and the waiting ones at once, in order.
    void flush()
    {
        takeAll();
        waitTaken();
        while (mWaiting.head() != nullptr) {
            sendHead();
        }
    }

private:
    /// Refreshes the cached now, with the send-ahead window, only when the time lies beyond it.
    bool isDue(std::int64_t time)
    {
        if (time <= mNow) {
            return true;
        }
        mNow = mQueue.mClock.now() + SEND_AHEAD_NS;
        return time <= mNow;
    }

    void waitTaken()
    {
        std::for_each(mTaken.begin(), mTaken.begin() + static_cast<std::ptrdiff_t>(mCount),
                      [this](PendingMidiMessage& message) { wait(message); });
        mCount = 0;
    }

    void wait(PendingMidiMessage& message)
    {
        QueuedMidiMessage* record = mQueue.takeSpareRecord();
        record->message = message;
        mWaiting.insert(record);
    }

    void sendHead()
    {
        QueuedMidiMessage* record = mWaiting.popHead();
        mQueue.deliver(record->message);
        mQueue.releaseRecord(record);
    }

    MidiOutputQueue& mQueue;
    moodycamel::ConsumerToken mToken;
    std::array<PendingMidiMessage, TAKE_AT_ONCE> mTaken;
    std::size_t mCount = 0;
    output_queue::TimeOrderedList mWaiting;
    std::int64_t mNow;
};

MidiOutputQueue::Clock& MidiOutputQueue::hostClock() noexcept
{
    static HostClock clock;
    return clock;
}

MidiOutputQueue::MidiOutputQueue(std::unique_ptr<MidiOutput> target, Clock& clock)
    : MidiOutput(target->getApi(), target->getName(), target->getOwner()), mTarget(std::move(target)), mClock(clock)
{
    for (std::int64_t i = 0; i < PREALLOCATED; ++i) {
        auto* record = new QueuedMidiMessage;
        record->next = mSpareRecords;
        mSpareRecords = record;
    }
    mAllocatedCount.store(PREALLOCATED, std::memory_order_relaxed);
    if (mTarget->isOpen()) {
        startThread();
    }
}

MidiOutputQueue::~MidiOutputQueue()
{
    MidiProvider::closeOutput(*this);
    // A target closed after an error on the queue thread leaves the thread running; it discards what is left.
    stopThread();
    // Queued while the target was never open.
    for (PendingMidiMessage message; mPending.try_dequeue(message);) {
        freeData(message);
    }
    while (mSpareRecords != nullptr) {
        delete std::exchange(mSpareRecords, mSpareRecords->next);
    }
}

void MidiOutputQueue::open(const base::core::SmartPtr<ConnectedMidiPortInfo>&)
{
    stopThread();
    MidiProvider::openOutput(*mTarget);
    if (mTarget->isOpen()) {
        startThread();
    } else {
        getApi().reportError(getName(), false, "Could not open target device");
        closeAfterError();
    }
}

void MidiOutputQueue::close()
{
    stopThread();
    MidiProvider::closeOutput(*mTarget);
}

void MidiOutputQueue::sendShortMessage(std::int32_t message, std::int64_t time)
{
    enqueue({.time = time, .sequence = nextSequence++, .message = message});
}

void MidiOutputQueue::sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time)
{
    // The block's size is length + 1; the caller checked a length it read from outside before allocating.
    assert((bytes == nullptr || length >= 0) && "a block of negative length");
    enqueue({.time = time, .sequence = nextSequence++, .isSysex = 1, .data = bytes, .length = length});
}

void MidiOutputQueue::enqueue(const PendingMidiMessage& message)
{
    if (!mPending.enqueue(message)) {
        PendingMidiMessage dropped = message;
        freeData(dropped);
        mDroppedCount.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // The light half of the handshake with the sleeping thread: of the producers that find it asleep, the one
    // that clears the flag signals.
    mFence.light();
    if (mSleeping.load(std::memory_order_relaxed) && mSleeping.exchange(false, std::memory_order_relaxed)) {
        mWakeUp.signal();
    }
}

void MidiOutputQueue::deliver(PendingMidiMessage& message)
{
    // Times before any real host time, given in the order of sending.
    if (message.time == 0) {
        message.time = ++mImmediateTime;
    }
    if (mTarget->isOpen()) {
        if (message.isSysex) {
            mTarget->sendSysex(message.data, message.length, message.time);
        } else {
            mTarget->sendShortMessage(message.message, message.time);
        }
    }
    finish(message);
}

void MidiOutputQueue::finish(PendingMidiMessage& message) noexcept
{
    freeData(message);
    holdMore(-1);
}

void MidiOutputQueue::holdMore(std::int64_t count) noexcept
{
    // One writer at a time, so a plain update of what it last stored.
    mHeldCount.store(mHeldCount.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

QueuedMidiMessage* MidiOutputQueue::takeSpareRecord()
{
    if (mSpareRecords != nullptr) {
        return std::exchange(mSpareRecords, mSpareRecords->next);
    }
    auto* record = new QueuedMidiMessage;
    mAllocatedCount.store(mAllocatedCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return record;
}

void MidiOutputQueue::releaseRecord(QueuedMidiMessage* record) noexcept
{
    const std::int64_t allocated = mAllocatedCount.load(std::memory_order_relaxed);
    if (allocated > FREE_LIST_CAPACITY) {
        delete record;
        mAllocatedCount.store(allocated - 1, std::memory_order_relaxed);
        return;
    }
    *record = QueuedMidiMessage{};
    record->next = std::exchange(mSpareRecords, record);
}

void MidiOutputQueue::startThread()
{
    mStop.store(false, std::memory_order_release);
    mThread = new base::core::LambdaThread([this] { run(); }, "MIDI Output Queue", base::core::Thread::REALTIME_1MS);
    mThread->start();
}

void MidiOutputQueue::stopThread()
{
    if (!mThread) {
        return;
    }
    mStop.store(true, std::memory_order_release); // pairs with the acquire loads in run()
    mWakeUp.signal();
    mThread->join();
    mThread.reset();
}

void MidiOutputQueue::run()
{
    Scheduler scheduler(*this);
    while (!mStop.load(std::memory_order_acquire)) {
        scheduler.takeAll();
        scheduler.sendDue();
        // Producers mostly queue in bursts: polling a little before sleeping saves them a wake-up each time
        // the thread has caught up with them.
        if (base::core::spinUntil(IDLE_POLL,
                                  [&] { return scheduler.takeAll() || mStop.load(std::memory_order_acquire); })) {
            continue;
        }
        // The heavy half of the handshake with the producers: a message queued before it is taken below, any
        // later one finds the flag set and signals.
        mSleeping.store(true, std::memory_order_relaxed);
        mFence.heavy();
        if (!scheduler.takeAll() && !mStop.load(std::memory_order_acquire)) {
            // A signal left from an earlier sleep only makes this wait return early.
            mClock.wait(mWakeUp, scheduler.nextDue());
        }
        mSleeping.store(false, std::memory_order_relaxed);
    }
    while (mWakeUp.wait(0.0)) {
    }
    scheduler.flush();
}

} // namespace engine::MidiSystem
