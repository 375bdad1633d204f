#include "engine/midi/MidiOutputQueue.h"

#include "base/core/FixedBlockPool.h"
#include "base/core/SpinWait.h"
#include "engine/midi/MidiProvider.h"
#include "platform/host_time/HostTime.h"

#include <cassert>

namespace engine::MidiSystem {

namespace {

constexpr std::chrono::microseconds IDLE_POLL{10};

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

/// The queue thread's list of messages ordered by (time, sequence), earliest at the head.
class TimeOrderedList {
public:
    QueuedMidiMessage* head() const noexcept { return mHead; }

    /// Walks from the tail, since messages mostly come in time order.
    void insert(QueuedMidiMessage* record) noexcept
    {
        QueuedMidiMessage* before = mTail;
        while (before != nullptr && !(before->time < record->time ||
                                      (before->time == record->time && before->sequence < record->sequence))) {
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

} // namespace

MidiOutputQueue::Clock& MidiOutputQueue::hostClock() noexcept
{
    static HostClock clock;
    return clock;
}

MidiOutputQueue::MidiOutputQueue(std::unique_ptr<MidiOutput> target, Clock& clock)
    : MidiOutput(target->getApi(), target->getName(), target->getOwner()), mTarget(std::move(target)), mClock(clock)
{
    for (std::int64_t i = 0; i < PREALLOCATED; ++i) {
        mFreeList.enqueue(new QueuedMidiMessage);
        mAllocatedCount.fetch_add(1, std::memory_order_relaxed);
    }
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
    for (QueuedMidiMessage* record = nullptr; mPending.try_dequeue(record);) {
        recycleMessage(record);
    }
    for (QueuedMidiMessage* record = nullptr; mFreeList.try_dequeue(record);) {
        delete record;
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
    enqueue(time, message, nullptr, 0, false);
}

void MidiOutputQueue::sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time)
{
    // The block's size is length + 1; the caller checked a length it read from outside before allocating.
    assert((bytes == nullptr || length >= 0) && "a block of negative length");
    enqueue(time, 0, bytes, length, true);
}

void MidiOutputQueue::enqueue(std::int64_t time, std::int32_t message, std::uint8_t* data, std::int32_t length,
                              bool isSysex)
{
    // Times before any real host time: such messages go out at once, in the order they came. Their times are
    // unique, so only timed messages need a sequence to keep equal times in queueing order. The two counters
    // together count the messages queued.
    std::uint64_t sequence = 0;
    if (time == 0) {
        time = mImmediateCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    } else {
        sequence = mSequenceCounter.fetch_add(1, std::memory_order_relaxed);
    }
    QueuedMidiMessage* record = takeSpareRecord();
    record->time = time;
    record->sequence = sequence;
    record->message = message;
    record->length = length;
    record->data = data;
    record->isSysex = isSysex;
    if (!mPending.enqueue(record)) {
        mDroppedCount.fetch_add(1, std::memory_order_relaxed);
        recycleMessage(record);
        return;
    }
    // Pairs with the queue thread's exchanges: of the producers that find it asleep, the one that clears the flag
    // signals.
    if (mSleeping.exchange(false, std::memory_order_acq_rel)) {
        mWakeUp.signal();
    }
}

QueuedMidiMessage* MidiOutputQueue::takeSpareRecord()
{
    QueuedMidiMessage* record = nullptr;
    if (mFreeList.try_dequeue(record)) {
        return record;
    }
    record = new QueuedMidiMessage;
    mAllocatedCount.fetch_add(1, std::memory_order_relaxed);
    return record;
}

void MidiOutputQueue::recycleMessage(QueuedMidiMessage* record) noexcept
{
    mRecycledCount.fetch_add(1, std::memory_order_relaxed);
    if (record->data != nullptr) {
        base::core::poolFree(static_cast<std::size_t>(record->length) + 1, record->data);
    }
    *record = QueuedMidiMessage{};
    if (mAllocatedCount.load(std::memory_order_relaxed) > FREE_LIST_CAPACITY || !mFreeList.enqueue(record)) {
        delete record;
        mAllocatedCount.fetch_sub(1, std::memory_order_relaxed);
    }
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

void MidiOutputQueue::deliver(QueuedMidiMessage* record)
{
    if (mTarget->isOpen()) {
        if (record->isSysex) {
            mTarget->sendSysex(record->data, record->length, record->time);
        } else {
            mTarget->sendShortMessage(record->message, record->time);
        }
    }
    recycleMessage(record);
}

void MidiOutputQueue::run()
{
    TimeOrderedList list;
    const auto takePending = [&] {
        bool took = false;
        for (QueuedMidiMessage* record = nullptr; mPending.try_dequeue(record); took = true) {
            list.insert(record);
        }
        return took;
    };
    std::int64_t now = mClock.now();
    while (!mStop.load(std::memory_order_acquire)) {
        takePending();
        while (list.head() != nullptr) {
            if (list.head()->time > now) {
                now = mClock.now() + SEND_AHEAD_NS;
                if (list.head()->time > now) {
                    break;
                }
            }
            deliver(list.popHead());
        }
        // Producers mostly queue in bursts: polling a little before sleeping saves them a wake-up each time
        // the thread has caught up with them.
        if (base::core::spinUntil(IDLE_POLL, [&] { return takePending() || mStop.load(std::memory_order_acquire); })) {
            continue;
        }
        // Pairs with the producers' exchange after their enqueue: a record queued before it is seen below, any
        // later one finds the flag set and signals.
        mSleeping.exchange(true, std::memory_order_acq_rel);
        if (!takePending() && !mStop.load(std::memory_order_acquire)) {
            const QueuedMidiMessage* head = list.head();
            // A signal left from an earlier sleep only makes this wait return early.
            mClock.wait(mWakeUp, head != nullptr ? std::optional{head->time} : std::nullopt);
        }
        mSleeping.exchange(false, std::memory_order_acq_rel);
    }
    while (mWakeUp.wait(0.0)) {
    }
    takePending();
    while (list.head() != nullptr) {
        deliver(list.popHead());
    }
}

} // namespace engine::MidiSystem
