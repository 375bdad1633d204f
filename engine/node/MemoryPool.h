// engine/node/MemoryPool.h — a lock-free pool of fixed-size blocks for records that many threads, the audio
// thread and the "audio" pool's workers among them, take and give back at a high rate. One bit per block marks
// it in use; a shared cursor spreads the threads over the bitmap, so that they rarely try the same bit. A pool
// that cannot serve ends the process: its users are sized so that it never runs dry, and a record that could
// not be made would lose audio work silently. Shared with the audio thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst::core {

class MemoryPool {
public:
    /// blockCount blocks of blockSize bytes (a multiple of 16), 16-byte aligned and zero-filled, all free.
    /// blockCount is 32 times a power of two. std::bad_alloc when the memory cannot be had.
    MemoryPool(std::size_t blockSize, std::uint32_t blockCount);
    ~MemoryPool();
    MemoryPool(const MemoryPool&) = delete;
    MemoryPool& operator=(const MemoryPool&) = delete;

    /// A free block. When one full round over the blocks finds none, prints "MemoryPool ran out of blocks."
    /// to standard output and aborts.
    /// Thread-safe: yes. Realtime-safe: yes.
    void* allocate() noexcept;
    /// A free block, or null when one full round over the blocks finds none: for users that can live with a
    /// refusal (the sample writer turns one into an underrun).
    /// Thread-safe: yes. Realtime-safe: yes.
    void* tryAllocate() noexcept;
    /// Up to count (at most 32) free blocks into blocks, taking from each bitmap word it visits as many as that
    /// word has free with one claim: for a user that keeps a few blocks at hand, so that the claims and the count
    /// are paid once per batch. Fewer than count only when one full round over the words finds no more.
    /// Returns how many it took. Thread-safe: yes. Realtime-safe: yes.
    std::uint32_t tryAllocate(void** blocks, std::uint32_t count) noexcept;
    /// Gives back a block of this pool. Any other address prints "Tried to release chunk from MemoryPool with
    /// invalid pointer." to standard output and aborts.
    /// Thread-safe: yes. Realtime-safe: yes.
    void release(void* block) noexcept { release(&block, 1); }
    /// Gives back count blocks of this pool, the same way; blocks of one bitmap word that follow one another
    /// are cleared together. Thread-safe: yes. Realtime-safe: yes.
    void release(void* const* blocks, std::uint32_t count) noexcept;

    std::size_t getBlockSize() const noexcept { return mBlockSize; }
    std::uint32_t getBlockCount() const noexcept { return mBlockCount; }
    /// Blocks in use; a snapshot while other threads allocate or release.
    std::uint32_t getUsedCount() const noexcept { return mUsedCount.load(std::memory_order_relaxed); }

private:
    std::size_t indexOf(const void* block) const noexcept;

    struct AlignedFree {
        void operator()(std::byte* memory) const noexcept;
    };

    // Every allocation writes the cursor; keep it off the line of the fields that only get read.
    alignas(64) std::atomic<std::uint32_t> mCursor{0};
    alignas(64) const std::size_t mBlockSize;
    const std::uint32_t mBlockCount;
    const std::unique_ptr<std::byte[], AlignedFree> mMemory;
    const std::unique_ptr<std::atomic<std::uint32_t>[]> mBitmap;
    // Kept beside the bitmap so that reading it costs no scan; changes after the bit that it counts.
    alignas(64) std::atomic<std::uint32_t> mUsedCount{0};
};

} // namespace kst::core
