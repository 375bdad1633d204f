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

void MemoryPool::release(void* block) noexcept
{
    const auto offset = reinterpret_cast<std::uintptr_t>(block) - reinterpret_cast<std::uintptr_t>(mMemory.get());
    if (offset >= mBlockSize * mBlockCount || offset % mBlockSize != 0) {
        abortWith("Tried to release chunk from MemoryPool with invalid pointer.");
    }
    const std::size_t index = offset / mBlockSize;
    // Release pairs with the acquire in allocate(): the next user sees the block as this one left it.
    mBitmap[index / 32].fetch_and(~(1u << (index % 32)), std::memory_order_release);
    mUsedCount.fetch_sub(1, std::memory_order_relaxed);
}


} // namespace kst::core
