// engine/media/SampleStream.h — one open sample file streamed from disk in blocks of 65,536 frames decoded to
// float. Prime locations say which blocks they need (referrer records); the media-queue thread loads needed
// blocks and frees a block 20 seconds after the last location stopped needing it. Readers on the audio thread
// copy frames straight out of the loaded blocks and get zeros, plus an underrun, where a block is missing.
//
// Threads: the referrer list, the block states and the file belong to the media-queue thread and the jobs it
// runs, under the media lock and the stream's spin lock. Audio-side reads (copyFrames, getFrames,
// getFramesInDirection) take no lock; their caller holds the reader gate (ReaderGate) around them, which keeps
// blocks from being freed under it. They never allocate or touch the disk.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"
#include "engine/dsp/SpinLock.h"
#include "engine/media/GrowableChunkedArray.h"
#include "engine/media/SampleReferrerRecord.h"
#include "engine/media/WaveSampleFile.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace base::core {
class Exception;
}

namespace engine {

class MediaQueue;
class MediaQueueClock;
class SampleData;
class SampleMediaItem;
class SamplePrimeLocation;

class SampleStream final : public base::core::Object {
public:
    static constexpr std::int64_t BLOCK_FRAMES = 65536;
    /// The frames copyFrames() copies: one interpolation window.
    static constexpr std::int32_t COPY_FRAMES = 128;
    /// An unneeded block stays loaded until this many ms have passed since it stopped being needed.
    static constexpr std::int64_t FREE_DELAY_MS = 20001;

    /// Holds the reader gate of a stream while it lives: entering spins while a block is being freed.
    /// Realtime-safe: yes (the media-queue thread holds the gate only to drop one block).
    class ReaderGate {
    public:
        explicit ReaderGate(SampleStream& stream) noexcept;
        ~ReaderGate();
        ReaderGate(const ReaderGate&) = delete;
        ReaderGate& operator=(const ReaderGate&) = delete;

    private:
        SampleStream& mStream;
    };

    /// Opens the file read-only at offset (base::core::IOException when it cannot be read) and sizes the block
    /// table for it. owner may be null. The queue and the clock must outlive the stream.
    SampleStream(MediaQueue& queue, const MediaQueueClock& clock, SampleMediaItem* owner,
                 const base::core::String& path, std::int64_t offset);
    /// Frees every block and closes the file.
    ~SampleStream() override;

    /// Starts polling the file's header while the recorder still writes it. Call once the stream is held.
    void pollWhileRecording();
    /// Re-reads the header of a recording; reposts itself while the recording goes on, the queue runs and an
    /// item holds the stream. Under the spin lock.
    void pollRecording();

    /// The length in frames; the block table grows to cover it and never shrinks. Media-queue side.
    void setLength(std::int64_t frames);
    /// Decides what each block needs when the dirty flag was set, loads needed blocks and frees those whose
    /// delay has passed (all unneeded ones at once for time 0). Under the spin lock, media-queue side.
    void updateBlocks(std::int64_t timeMs);
    /// updateBlocks with the wall-clock time, under the media lock; any thread. Reports exceptions on the
    /// process output stream.
    void updateReferences();
    /// Marks the referrers or the length as changed. Thread-safe.
    void markDirty() noexcept { mDirty.store(true, std::memory_order_release); }

    /// Referrer list, under the spin lock. replace removes the record of the same location first.
    void addReferrer(SampleReferrerRecord::Pointer record);
    void replaceReferrer(SampleReferrerRecord::Pointer record);
    void removeReferrer(const SamplePrimeLocation* location);

    /// 128 frames of one channel from first (which may be negative) on. Reader gate held.
    void copyFrames(float* destination, std::int32_t channel, std::int64_t first);
    /// count (at most 65,536) frames of one channel: a pointer into a loaded block when the range lies in one,
    /// else copied into scratch, or a shared buffer of zeros. underrun is set when the (first) block is missing.
    /// Reader gate held; the result is valid while it is.
    const float* getFrames(std::int32_t channel, std::int64_t first, std::int32_t count, float* scratch,
                           bool& underrun);
    /// Forward: getFrames. Reversed: frame first of the reversed file is frame length - 1 - first of the file,
    /// and the count frames come back in reversed order in scratch (or the shared zeros).
    const float* getFramesInDirection(bool reverse, std::int32_t channel, std::int64_t first, std::int32_t count,
                                      float* scratch, bool& underrun);

    MediaQueue& getQueue() const noexcept { return mQueue; }
    SpinLock& getSpinLock() noexcept { return mSpinLock; }
    SampleMediaItem* getOwner() const noexcept { return mOwner.load(std::memory_order_acquire); }
    /// The item lets go of the stream: polling stops.
    void clearOwner() noexcept { mOwner.store(nullptr, std::memory_order_release); }
    std::int32_t getBlockCount() const noexcept { return mBlockCount.load(std::memory_order_acquire); }
    std::int32_t getChannelCount() const noexcept { return mChannelCount; }
    float getSampleRate() const noexcept { return mSampleRate; }
    float getInverseSampleRate() const noexcept { return mInverseSampleRate; }
    std::int64_t getLength() const noexcept { return mLength.load(std::memory_order_acquire); }
    const base::core::String& getPath() const noexcept { return mPath; }
    /// Media-queue side.
    WaveSampleFile& getFile() noexcept { return mFile; }
    /// Whether block index is loaded now. Media-queue side.
    bool isBlockLoaded(std::int32_t index);

private:
    struct Block {
        /// Holds one reference while not null; written only by the media-queue side, with the gate held when
        /// it is cleared.
        std::atomic<SampleData*> data{nullptr};
        bool loaded = false;
        bool wanted = false;
        std::int64_t lastChangeMs = 0;
        std::int32_t index = -1;
    };

    bool isWanted(std::int32_t index) const noexcept;
    void loadBlock(Block& block);
    bool freeBlock(Block& block, std::int64_t timeMs);
    void reportReadError(const base::core::Exception& exception) const;
    /// Copies count frames into destination, zeros where there is nothing; reports missing blocks and sets
    /// underrun (when given) for a missing first block.
    void copyRange(float* destination, std::int32_t channel, std::int64_t first, std::int32_t count,
                   bool* underrun);
    void enterReaders() noexcept;
    void leaveReaders() noexcept;

    MediaQueue& mQueue;
    const MediaQueueClock& mClock;
    std::atomic<SampleMediaItem*> mOwner;
    GrowableChunkedArray<Block> mBlocks;
    SpinLock mSpinLock;
    std::atomic<std::int32_t> mBlockCount{0};
    std::int32_t mChannelCount = 0;
    float mSampleRate = 0.0f;
    float mInverseSampleRate = 0.0f;
    std::atomic<std::int64_t> mLength{0};
    WaveSampleFile mFile;
    base::core::String mPath;
    /// Readers inside, or FREEING while a block is dropped.
    std::atomic<std::int32_t> mReaderGate{0};
    std::vector<SampleReferrerRecord::Pointer> mReferrers;
    std::vector<std::uint8_t> mReadBuffer; // media-queue side
    std::atomic<bool> mDirty{false};
};

} // namespace engine
