#include "engine/node/MemoryPool.h"

#include "base/core/Assert.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace kst::core {

namespace {

constexpr std::size_t BLOCK_ALIGNMENT = 16;

[[noreturn]] void abortWith(const char* text) noexcept
{
    // Straight to the descriptor: the process is about to end, and no stream of ours may be set up yet.
    const std::size_t length = std::strlen(text);
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text, length);
    [[maybe_unused]] const ssize_t newline = ::write(STDOUT_FILENO, "\n", 1);
    std::abort();
}

std::byte* allocateBlocks(std::size_t blockSize, std::uint32_t blockCount)
{
    BASE_ASSERT(blockSize > 0 && blockSize % BLOCK_ALIGNMENT == 0, "The block size must be a multiple of 16");
    BASE_ASSERT(blockCount % 32 == 0 && std::has_single_bit(blockCount / 32),
                "The block count must be 32 times a power of two");
    const std::size_t bytes = blockSize * blockCount;
    auto* memory = static_cast<std::byte*>(std::aligned_alloc(BLOCK_ALIGNMENT, bytes));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(memory, 0, bytes);
    return memory;
}

std::uint32_t lowestSetBits(std::uint32_t bits, std::uint32_t count) noexcept
{
    std::uint32_t lowest = 0;
    for (; count > 0 && bits != 0; --count, bits &= bits - 1) {
        lowest |= bits & (~bits + 1);
    }
    return lowest;
}

} // namespace

void MemoryPool::AlignedFree::operator()(std::byte* memory) const noexcept
{
    std::free(memory);
}

MemoryPool::MemoryPool(std::size_t blockSize, std::uint32_t blockCount)
    : mBlockSize(blockSize), mBlockCount(blockCount), mMemory(allocateBlocks(blockSize, blockCount)),
      mBitmap(new std::atomic<std::uint32_t>[blockCount / 32]())
{
}

MemoryPool::~MemoryPool() = default;

void* MemoryPool::allocate() noexcept
{
    void* block = tryAllocate();
    if (block == nullptr) {
        abortWith("MemoryPool ran out of blocks.");
    }
    return block;
}

void* MemoryPool::tryAllocate() noexcept
{
    const std::uint32_t mask = mBlockCount - 1;
    for (std::uint32_t tries = 0; tries < mBlockCount; ++tries) {
        // Relaxed: the cursor only spreads the threads; the bit below decides who owns a block.
        const std::uint32_t index = mCursor.fetch_add(1, std::memory_order_relaxed) & mask;
        const std::uint32_t bit = 1u << (index % 32);
        // Acquire pairs with the release in release(): the block's last user is done with it.
        if ((mBitmap[index / 32].fetch_or(bit, std::memory_order_acquire) & bit) == 0) {
            // Relaxed: a count for reports, which orders nothing.
            mUsedCount.fetch_add(1, std::memory_order_relaxed);
            return mMemory.get() + std::size_t{index} * mBlockSize;
        }
    }
    return nullptr;
}

std::uint32_t MemoryPool::tryAllocate(void** blocks, std::uint32_t count) noexcept
{
    BASE_ASSERT(count <= 32, "A batch comes from one bitmap word or more, at most 32 blocks");
    const std::uint32_t wordMask = mBlockCount / 32 - 1;
    std::uint32_t taken = 0;
    for (std::uint32_t tries = 0; tries <= wordMask && taken < count; ++tries) {
        // Relaxed: as in the single allocation, the cursor only spreads the threads, a word at a time here.
        std::atomic<std::uint32_t>& word = mBitmap[(mCursor.fetch_add(32, std::memory_order_relaxed) / 32) & wordMask];
        std::uint32_t bits = word.load(std::memory_order_relaxed);
        std::uint32_t claim = 0;
        do {
            claim = lowestSetBits(~bits, count - taken);
            // Acquire pairs with the release in release(): the blocks' last users are done with them.
        } while (claim != 0 && !word.compare_exchange_weak(bits, bits | claim, std::memory_order_acquire,
                                                           std::memory_order_relaxed));
        const std::size_t first = static_cast<std::size_t>(&word - mBitmap.get()) * 32;
        for (; claim != 0; claim &= claim - 1) {
            blocks[taken++] = mMemory.get() + (first + static_cast<std::size_t>(std::countr_zero(claim))) * mBlockSize;
        }
    }
    if (taken > 0) {
        // Relaxed: a count for reports, which orders nothing.
        mUsedCount.fetch_add(taken, std::memory_order_relaxed);
    }
    return taken;
}

std::size_t MemoryPool::indexOf(const void* block) const noexcept
{
    const auto offset = reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(mMemory.get());
    if (offset >= mBlockSize * mBlockCount || offset % mBlockSize != 0) {
        abortWith("Tried to release chunk from MemoryPool with invalid pointer.");
    }
    return offset / mBlockSize;
}

void MemoryPool::release(void* const* blocks, std::uint32_t count) noexcept
{
    // One check and one division per block: the task pool's users give back single blocks at a high rate.
    std::size_t word = 0;
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t index = indexOf(blocks[i]);
        if (bits != 0 && index / 32 != word) {
            // Release pairs with the acquire in allocate(): the next user sees the blocks as this one left them.
            mBitmap[word].fetch_and(~bits, std::memory_order_release);
            bits = 0;
        }
        word = index / 32;
        bits |= 1u << (index % 32);
    }
    if (bits != 0) {
        mBitmap[word].fetch_and(~bits, std::memory_order_release);
    }
    mUsedCount.fetch_sub(count, std::memory_order_relaxed);
}


} // namespace kst::core
