/*
 * Keeps the blocks of a sample file that referrer records ask for in memory and serves float
 * frames from them. Changes to the referrers take effect when the dirty flag is set and
 * updateBlocks() runs: it compares the records with each block's state, then loads or frees.
 * Readers meet that side at two atomics only, the block's data pointer and the reader gate, whose
 * count must be zero before a block can go. A file still being recorded is polled by a job that
 * posts itself again until the header is finished.
 */
#include "engine/media/SampleStream.h"

#include "base/core/Exception.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"
#include "engine/media/MediaQueue.h"
#include "engine/media/SampleData.h"

#include <algorithm>
#include <cstring>
#include <immintrin.h>
#include <mutex>
#include <typeinfo>

namespace engine {

namespace {

// Must be a value that no count of readers can take; counts run from 0 upwards.
constexpr std::int32_t GATE_FREEING = -1000;

/// What readers get where there is nothing to read; never written.
alignas(32) const float ZEROS[SampleStream::BLOCK_FRAMES] = {};

/// Reads the header of a file that was still being recorded when the stream opened it.
class PollRecordingSampleJob final : public MediaQueueJob {
public:
    explicit PollRecordingSampleJob(SampleStream* stream) noexcept : mStream(stream) {}

    void run() override
    {
        const std::lock_guard<SpinLock> lock(mStream->getSpinLock());
        mStream->pollRecording();
    }

private:
    // This reference keeps the stream alive while the job waits in the queue.
    base::core::SmartPtr<SampleStream> mStream;
};

} // namespace

SampleStream::ReaderGate::ReaderGate(SampleStream& stream) noexcept : mStream(stream)
{
    stream.enterReaders();
}

SampleStream::ReaderGate::~ReaderGate()
{
    mStream.leaveReaders();
}

SampleStream::SampleStream(MediaQueue& queue, const MediaQueueClock& clock, SampleMediaItem* owner,
                           const base::core::String& path, std::int64_t offset)
    : mQueue(queue), mClock(clock), mOwner(owner), mPath(path)
{
    // Everything below is derived from the parsed header, so the open comes first. It refuses a
    // sample rate of 0, which keeps the inverse finite.
    mFile.open(path, offset, WaveSampleFile::MODE_READ_ONLY);
    mChannelCount = static_cast<std::int32_t>(mFile.getChannelCount());
    mSampleRate = static_cast<float>(mFile.getSampleRate());
    mInverseSampleRate = 1.0f / mSampleRate;
    setLength(mFile.getFrameCount());
}

SampleStream::~SampleStream()
{
    {
        const std::lock_guard<SpinLock> lock(mSpinLock);
        // Without the flag updateBlocks() would return at once. Time 0 then overrides the delay
        // for blocks that nobody needs.
        markDirty();
        updateBlocks(0);
    }
    const std::int32_t count = getBlockCount();
    // Picks up the blocks that a remaining record still wants, which updateBlocks() leaves loaded.
    for (std::int32_t index = 0; index < count; ++index) {
        if (SampleData* data = mBlocks.get(index).data.exchange(nullptr)) {
            data->decrementRefCount();
        }
    }
    mFile.close();
}

void SampleStream::pollWhileRecording()
{
    if (mFile.isRecording()) {
        mQueue.postJob(std::make_unique<PollRecordingSampleJob>(this));
    }
}

void SampleStream::pollRecording()
{
    // While the header still carries a recording id the frame count stays as it was, so the length
    // changes at the poll that finds the finished header. That poll also clears isRecording(),
    // which ends the chain of jobs.
    mFile.refreshRecordingHeader();
    setLength(mFile.getFrameCount());
    if (mFile.isRecording() && mQueue.isRunning() && getOwner() != nullptr) {
        mQueue.postJob(std::make_unique<PollRecordingSampleJob>(this));
    }
}

void SampleStream::setLength(std::int64_t frames)
{
    // Rounds up without overflowing near the top of the range: 65,536 frames give 65,535 / 65,536
    // + 1 = 1 block, 65,537 frames give 2.
    const std::int64_t needed = frames <= 0 ? 0 : (frames - 1) / BLOCK_FRAMES + 1;
    const auto blocks = static_cast<std::int32_t>(std::min<std::int64_t>(needed, INT32_MAX));
    if (blocks > mBlockCount.load(std::memory_order_relaxed)) {
        mBlocks.grow(blocks);
        for (std::int32_t index = mBlockCount.load(std::memory_order_relaxed); index < blocks; ++index) {
            mBlocks.get(index).index = index;
        }
        // The release pairs with the acquire in getBlockCount(): readers see the new entries.
        mBlockCount.store(blocks, std::memory_order_release);
    }
    // Stored after the table has grown, so a thread that sees the new length also finds entries
    // for all of its blocks. A shorter length leaves the table as it is.
    mLength.store(frames, std::memory_order_release);
}

bool SampleStream::isWanted(std::int32_t index) const noexcept
{
    return std::any_of(mReferrers.begin(), mReferrers.end(),
                       [index](const SampleReferrerRecord::Pointer& record) { return record->isNeeded(index); });
}

void SampleStream::updateBlocks(std::int64_t timeMs)
{
    // The acquire pairs with the release in markDirty(): the referrers changed before it are seen.
    if (!mDirty.exchange(false, std::memory_order_acquire)) {
        return;
    }
    const std::int32_t count = getBlockCount();
    // The time is noted only when the need changes, so repeated passes do not restart the delay. A
    // block wanted again before it was freed simply stays loaded.
    for (std::int32_t index = 0; index < count; ++index) {
        Block& block = mBlocks.get(index);
        const bool wanted = isWanted(index);
        if (wanted != block.wanted) {
            block.wanted = wanted;
            block.lastChangeMs = timeMs;
        }
    }
    bool waiting = false;
    for (std::int32_t index = 0; index < count; ++index) {
        Block& block = mBlocks.get(index);
        loadBlock(block);
        // freeBlock() stands on the left of the || so that it still runs for the remaining blocks
        // once one is waiting.
        waiting = freeBlock(block, timeMs) || waiting;
    }
    if (waiting) {
        // A block within its delay needs another pass, and a clear flag would make that pass
        // return before looking at it.
        markDirty();
    }
}

void SampleStream::updateReferences()
{
    // The media lock is taken before the spin lock. The spin lock is released on leaving the try
    // block, so it is not held while the message is printed.
    const std::lock_guard<base::core::RecursiveMutex> mediaLock(mQueue.getLock());
    try {
        const std::lock_guard<SpinLock> lock(mSpinLock);
        markDirty();
        updateBlocks(mClock.getWallClockMs());
    } catch (const base::core::Exception& exception) {
        base::core::System::getOutputStream()->println(base::core::String("SampleStream exception:") +
                                                       exception.getMessage());
    }
}

void SampleStream::loadBlock(Block& block)
{
    if (!block.wanted || block.loaded) {
        return;
    }
    // The last block is cut at the length: with 100,000 frames block 1 covers 65,536 to 100,000,
    // which is 34,464 frames. A block wholly beyond the length gets 0.
    const std::int64_t start = block.index * BLOCK_FRAMES;
    const std::int64_t end = std::min(start + BLOCK_FRAMES, getLength());
    const auto frames = static_cast<std::uint32_t>(std::max<std::int64_t>(end - start, 0));
    const auto [from, to] = mFile.getByteRange(start, start + frames);
    mReadBuffer.assign(static_cast<std::size_t>(to - from), 0);
    try {
        mFile.getRiffFile().seek(from, File::SEEK_FROM_BASE);
        mFile.getRiffFile().read(mReadBuffer.data(), mReadBuffer.size());
    } catch (const base::core::IOException& exception) {
        // The block stays unloaded but wanted, so the next pass that finds the dirty flag set
        // tries to read it again.
        reportReadError(exception);
        return;
    }
    // A new block is all zeros, which is what an undecodable file and the frames after the end must read as.
    base::core::SmartPtr<SampleData> data(new SampleData(BLOCK_FRAMES, static_cast<std::uint32_t>(mChannelCount)));
    mFile.decodeFrames(mReadBuffer.data(), *data, frames);
    mQueue.getStatistics().addLoadedBlock(static_cast<std::uint32_t>(mChannelCount));
    // The release pairs with the acquire of the readers: they see the samples complete.
    block.data.store(data.release(), std::memory_order_release);
    block.loaded = true;
}

void SampleStream::reportReadError(const base::core::Exception& exception) const
{
    base::core::System::getOutputStream()->println(base::core::String("IOException reading ") + mPath + " : " +
                                                   typeid(exception).name() + " : " + exception.getMessage());
}

bool SampleStream::freeBlock(Block& block, std::int64_t timeMs)
{
    if (block.wanted || !block.loaded) {
        return false;
    }
    // A block given up at 5,000 ms waits at 25,000 and goes at 25,001, since 20,001 is no longer
    // below the delay.
    if (timeMs != 0 && timeMs - block.lastChangeMs < FREE_DELAY_MS) {
        return true;
    }
    std::int32_t expected = 0;
    // The acquire pairs with the release in leaveReaders(): every reader that was inside is done.
    while (!mReaderGate.compare_exchange_weak(expected, GATE_FREEING, std::memory_order_acquire)) {
        // A failed exchange overwrites expected with the value it found. Left alone, the next try
        // could close the gate on a count of readers still inside.
        expected = 0;
        _mm_pause();
    }
    // Relaxed is enough because the gate carries the ordering. The pointer must be null before the
    // gate opens again.
    SampleData* data = block.data.exchange(nullptr, std::memory_order_relaxed);
    block.loaded = false;
    // The release pairs with the acquire in enterReaders(): readers that come in find the block gone.
    mReaderGate.store(0, std::memory_order_release);
    // The reference taken out of the block keeps the data alive up to here. Statistics and release
    // come after the gate has opened, so readers wait only for the pointer swap.
    mQueue.getStatistics().removeFreedBlock(data->getChannels(), static_cast<std::uint32_t>(data->getFrames()));
    data->decrementRefCount();
    return false;
}

bool SampleStream::isBlockLoaded(std::int32_t index)
{
    return mBlocks.get(index).loaded;
}

void SampleStream::addReferrer(SampleReferrerRecord::Pointer record)
{
    // Does not look for an earlier record of the same location. None of the three list methods
    // sets the dirty flag, so the caller has to call markDirty() for a change to take effect.
    mReferrers.push_back(std::move(record));
}

void SampleStream::replaceReferrer(SampleReferrerRecord::Pointer record)
{
    removeReferrer(record->getLocation());
    addReferrer(std::move(record));
}

void SampleStream::removeReferrer(const SamplePrimeLocation* location)
{
    // Erased records are destroyed here, which returns their memory through the record's deleter.
    // A location without a record changes nothing.
    std::erase_if(mReferrers,
                  [location](const SampleReferrerRecord::Pointer& record) { return record->getLocation() == location; });
}

void SampleStream::enterReaders() noexcept
{
    // The first load is only a guess that the exchange verifies. A failed exchange refreshes
    // readers, so the closed gate is tested again before the next try.
    std::int32_t readers = mReaderGate.load(std::memory_order_relaxed);
    for (;;) {
        if (readers == GATE_FREEING) {
            _mm_pause();
            readers = mReaderGate.load(std::memory_order_relaxed);
        } else if (mReaderGate.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire)) {
            return;
        }
    }
}

void SampleStream::leaveReaders() noexcept
{
    mReaderGate.fetch_sub(1, std::memory_order_release);
}

void SampleStream::copyRange(float* destination, std::int32_t channel, std::int64_t first, std::int32_t count,
                             bool* underrun)
{
    // One read serves the whole copy, since the table never shrinks.
    const std::int32_t blockCount = getBlockCount();
    bool firstBlock = true;
    while (count > 0) {
        std::int32_t frames = 0;
        const float* source = nullptr;
        if (first < 0) {
            // Frames before the start are zeros and do not count as a block: with first -10 and
            // count 128, 10 zeros are followed by 118 frames of block 0, which may still set
            // underrun.
            frames = static_cast<std::int32_t>(std::min<std::int64_t>(count, -first));
        } else {
            const std::int64_t index = first / BLOCK_FRAMES;
            const std::int64_t offset = first % BLOCK_FRAMES;
            frames = static_cast<std::int32_t>(std::min<std::int64_t>(count, BLOCK_FRAMES - offset));
            if (index < blockCount) {
                const SampleData* data =
                    mBlocks.get(static_cast<std::int32_t>(index)).data.load(std::memory_order_acquire);
                if (data != nullptr) {
                    source = data->getChannel(static_cast<std::uint32_t>(channel)) + offset;
                } else {
                    // Reported for each missing block in the range, while a position beyond the
                    // table is plain silence and reports nothing.
                    mQueue.getStatistics().reportReadUnderrun();
                    if (underrun != nullptr && firstBlock) {
                        *underrun = true;
                    }
                }
            }
            firstBlock = false;
        }
        // The zeros hold one block, which is why count may not exceed 65,536.
        std::memcpy(destination, source != nullptr ? source : ZEROS, static_cast<std::size_t>(frames) * sizeof(float));
        destination += frames;
        first += frames;
        count -= frames;
    }
}

void SampleStream::copyFrames(float* destination, std::int32_t channel, std::int64_t first)
{
    copyRange(destination, channel, first, COPY_FRAMES, nullptr);
}

const float* SampleStream::getFrames(std::int32_t channel, std::int64_t first, std::int32_t count, float* scratch,
                                     bool& underrun)
{
    // For a negative first the remainder is negative too, so the sign is tested separately. From
    // 65,500 on, 128 frames do not fit: copyRange() joins 36 frames of block 0 and 92 of block 1.
    const std::int64_t offset = first % BLOCK_FRAMES;
    if (first >= 0 && offset + count <= BLOCK_FRAMES) {
        const std::int64_t index = first / BLOCK_FRAMES;
        if (index >= getBlockCount()) {
            return ZEROS;
        }
        const SampleData* data = mBlocks.get(static_cast<std::int32_t>(index)).data.load(std::memory_order_acquire);
        if (data != nullptr) {
            return data->getChannel(static_cast<std::uint32_t>(channel)) + offset;
        }
        mQueue.getStatistics().reportReadUnderrun();
        underrun = true;
        return ZEROS;
    }
    copyRange(scratch, channel, first, count, &underrun);
    return scratch;
}

const float* SampleStream::getFramesInDirection(bool reverse, std::int32_t channel, std::int64_t first,
                                                std::int32_t count, float* scratch, bool& underrun)
{
    if (!reverse) {
        return getFrames(channel, first, count, scratch, underrun);
    }
    // With length 1,000, first 0 and count 128 this fetches frames 872 to 999, and the reversal
    // puts 999 at the front.
    const float* frames = getFrames(channel, getLength() - first - count, count, scratch, underrun);
    if (frames == ZEROS) {
        return frames;
    }
    // Frames already in scratch are turned in place, as reverse_copy() must not overlap its
    // source. Frames inside a block are shared with other readers and have to be copied instead.
    if (frames == scratch) {
        std::reverse(scratch, scratch + count);
    } else {
        std::reverse_copy(frames, frames + count, scratch);
    }
    return scratch;
}

} // namespace engine
