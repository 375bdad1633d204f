// engine/midi/tests/MidiOutputTestSupport.h — what the output-queue tests share: a clock that the test steps, and
// a target output that records what reaches it.
#pragma once

#include "base/core/FixedBlockPool.h"
#include "engine/midi/MidiOutputQueue.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace engine::testing {

/// Time stands still until the test advances it; the test can wait until the queue thread sleeps.
class SteppedClock final : public MidiSystem::MidiOutputQueue::Clock {
public:
    static constexpr std::int64_t START = 1000000000;

    std::int64_t now() override
    {
        std::lock_guard lock(mMutex);
        return mNow;
    }

    void advance(std::int64_t ns)
    {
        std::lock_guard lock(mMutex);
        mNow += ns;
    }

    bool wait(base::core::Semaphore& wakeUp, std::optional<std::int64_t> deadline) override
    {
        if (wakeUp.wait(0.0)) {
            return true;
        }
        setSleeping(true, deadline);
        bool signalled = true;
        if (!deadline) {
            wakeUp.wait();
        } else {
            // Polls, since a step of the clock does not signal the semaphore.
            while (!wakeUp.wait(0.001)) {
                if (now() >= *deadline) {
                    signalled = false;
                    break;
                }
            }
        }
        setSleeping(false, deadline);
        return signalled;
    }

    /// Whether the queue thread went to sleep until the deadline (none: until signalled) within 10 s; it
    /// sleeps only when every queued message has been taken.
    bool awaitSleeping(std::optional<std::int64_t> deadline)
    {
        std::unique_lock lock(mMutex);
        return mSleepingChanged.wait_for(lock, std::chrono::seconds(10),
                                         [&] { return mSleeping && mDeadline == deadline; });
    }

private:
    void setSleeping(bool sleeping, std::optional<std::int64_t> deadline)
    {
        std::lock_guard lock(mMutex);
        mSleeping = sleeping;
        mDeadline = deadline;
        mSleepingChanged.notify_all();
    }

    std::mutex mMutex;
    std::condition_variable mSleepingChanged;
    std::int64_t mNow = START;
    bool mSleeping = false;
    std::optional<std::int64_t> mDeadline;
};

/// What reached a recording target: a short message, system-exclusive bytes, or "close".
struct Received {
    std::int32_t message;
    std::int64_t time;
    std::vector<std::uint8_t> bytes;
    bool isClose = false;

    bool operator==(const Received&) const = default;
};

class ReceivedLog {
public:
    void add(Received received)
    {
        std::lock_guard lock(mMutex);
        mReceived.push_back(std::move(received));
        mChanged.notify_all();
    }

    /// Whether count entries arrived within 10 s.
    bool awaitCount(std::size_t count)
    {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mReceived.size() >= count; });
    }

    std::vector<Received> take()
    {
        std::lock_guard lock(mMutex);
        return std::exchange(mReceived, {});
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Received> mReceived;
};

/// A target that records into a log the test keeps, and opens unless told to refuse.
class RecordingOutput final : public MidiSystem::MidiOutput {
public:
    RecordingOutput(MidiSystem::MidiApi& api, ReceivedLog& log, bool opens = true)
        : MidiOutput(api, "Out", nullptr), mLog(log), mOpens(opens)
    {
    }

    bool isOpen() const override { return mOpen.load(); }
    bool supportsTimestamps() const override { return false; }
    bool isQueue() const override { return false; }
    void open(const base::core::SmartPtr<MidiSystem::ConnectedMidiPortInfo>&) override { mOpen.store(mOpens); }
    void close() override
    {
        mLog.add({0, 0, {}, true});
        mOpen.store(false);
    }
    void closeAfterError() override { mOpen.store(false); }
    void sendShortMessage(std::int32_t message, std::int64_t time) override { mLog.add({message, time, {}}); }
    void sendSysex(std::uint8_t* bytes, std::int32_t length, std::int64_t time) override
    {
        mLog.add({0, time, {bytes, bytes + length}});
    }

private:
    ReceivedLog& mLog;
    const bool mOpens;
    std::atomic<bool> mOpen{false};
};

/// System-exclusive bytes in a pool block of length + 1 bytes, as a queue takes them over.
inline std::uint8_t* poolSysex(const std::vector<std::uint8_t>& bytes)
{
    auto* block = static_cast<std::uint8_t*>(base::core::poolAllocate(bytes.size() + 1));
    std::copy(bytes.begin(), bytes.end(), block);
    block[bytes.size()] = 0;
    return block;
}

} // namespace engine::testing
