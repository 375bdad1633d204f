// base/core/FixedBlockPool.h — lock-free pools of fixed-size blocks for the small objects that busy threads,
// the audio thread included, create and destroy (edit records, node messages, protocol values). Six process-wide
// slots hold one pool each for the size classes 8, 16, 32, 64, 128 and 256 bytes; poolAllocate and poolFree pick
// the class by size and fall back to malloc and free when the class has no pool or its pool is full, so a caller
// never fails for lack of room. Shared with the audio thread.
#pragma once

#include "base/core/Object.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace base::core {

/// One pool: a block count that is a power-of-two multiple of 32, a bitmap of blocks in use and a count of
/// reserved blocks. The blocks are not cleared. Destroying the pool invalidates every block still in use.
class FixedBlockPool : private NonCopyable, private NonMovable {
public:
    /// blockCount: 32 x a power of two.
    FixedBlockPool(std::size_t blockSize, std::int32_t blockCount);
    ~FixedBlockPool();

    /// A free block of the pool, or a heap block of the block size when none is free.
    /// Thread-safe: yes. Realtime-safe: yes while the pool has a free block.
    void* allocate();
    /// A free block of the pool, or null when none is free: never the heap.
    /// Thread-safe: yes. Realtime-safe: yes.
    void* tryAllocate() noexcept;
    /// Gives back a block from allocate(); one from the heap fallback goes back to the heap.
    /// Thread-safe: yes. Realtime-safe: yes for a block of the pool.
    void free(void* block) noexcept;
    /// Gives back count blocks from allocate() at once: blocks that share a word of the bitmap are cleared
    /// together, so a run of blocks taken one after the other costs an atomic step per word, not per block.
    /// Thread-safe: yes. Realtime-safe: yes for blocks of the pool.
    void freeMany(void* const* blocks, std::size_t count) noexcept;

    /// The index of the pool block that holds the address, or -1 when the address lies outside the pool.
    std::int32_t blockIndexOf(const void* address) const noexcept;
    std::size_t getBlockSize() const noexcept { return mBlockSize; }
    std::int32_t getBlockCount() const noexcept { return mBlockCount; }
    /// Blocks reserved or in use; a snapshot when other threads allocate or free.
    std::int32_t getUsedCount() const noexcept { return mUsedCount.load(); }

private:
    bool reserve() noexcept;
    void* claim() noexcept;

    // Every allocation and release writes the count; keep it off the line of the read-only fields below.
    alignas(64) std::atomic<std::int32_t> mUsedCount{0};
    // Where a claim starts looking: no word before it had room when last looked at. A hint only, kept with plain
    // loads and stores beside the count: a claim still visits every word once, from here round to here.
    std::atomic<std::uint32_t> mFirstWordWithRoom{0};
    alignas(64) const std::int32_t mBlockCount;
    const std::size_t mBlockSize;
    std::uint8_t* const mMemory;
    const std::unique_ptr<std::atomic<std::uint32_t>[]> mBitmap;
};

/// Puts the pool into the slot of the size class equal to its block size (one of the six), destroying the pool
/// that the slot held; a null pool empties the slot of the size class that holds blockSize.
/// Thread-safe: no; fill the slots before other threads allocate, as start-up does.
void setFixedBlockPool(std::size_t blockSize, std::unique_ptr<FixedBlockPool> pool);
/// Fills the six slots as the engine needs them: 16,384 blocks each of 8 to 128 bytes, 1,024 of 256 bytes.
/// Thread-safe: no, as setFixedBlockPool.
void createFixedBlockPools();

/// A block of at least size bytes from the pool of the size's class, or from the heap when the size exceeds
/// 256 bytes, the slot is empty or the pool is full. Never null; heap exhaustion throws std::bad_alloc.
/// Thread-safe: yes. Realtime-safe: yes while the class's pool has a free block.
void* poolAllocate(std::size_t size);
/// A block of the pool of the size's class, or null when the size exceeds 256 bytes or the pool is full: a
/// real-time caller drops what it would have made instead of reaching the heap. Only a size class without a pool
/// (a process that set up none, as tests may) is served by the heap; null when that fails.
/// Thread-safe: yes. Realtime-safe: yes where the pools are set up.
void* poolTryAllocate(std::size_t size) noexcept;
/// Gives back a block from poolAllocate with the size it was allocated with.
/// Thread-safe: yes. Realtime-safe: yes for a block of a pool.
void poolFree(std::size_t size, void* block) noexcept;
/// poolFree of count blocks allocated with the same size, in one pass over the pool's bitmap.
/// Thread-safe: yes. Realtime-safe: yes for blocks of a pool.
void poolFreeMany(std::size_t size, void* const* blocks, std::size_t count) noexcept;

} // namespace base::core
