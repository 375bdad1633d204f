#include "base/core/FixedBlockPool.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

namespace base::core {

namespace {

constexpr std::uint32_t ALL_IN_USE = 0xffffffffu;
constexpr std::size_t SIZE_CLASS_COUNT = 6;
constexpr std::size_t LARGEST_CLASS_SIZE = 256;

std::unique_ptr<FixedBlockPool> pools[SIZE_CLASS_COUNT];

void* heapAllocate(std::size_t size)
{
    void* block = std::malloc(size);
    if (!block) {
        throw std::bad_alloc();
    }
    return block;
}

/// 0 for sizes up to 8, 1 up to 16, ... 5 up to 256; SIZE_CLASS_COUNT beyond.
std::size_t sizeClassOf(std::size_t size) noexcept
{
    if (size > LARGEST_CLASS_SIZE) {
        return SIZE_CLASS_COUNT;
    }
    return size <= 8 ? 0 : static_cast<std::size_t>(std::bit_width(size - 1)) - 3;
}

FixedBlockPool* poolFor(std::size_t size) noexcept
{
    const std::size_t sizeClass = sizeClassOf(size);
    return sizeClass < SIZE_CLASS_COUNT ? pools[sizeClass].get() : nullptr;
}

std::uint8_t* allocateMemory(std::size_t blockSize, std::int32_t blockCount)
{
    BASE_ASSERT(blockCount % 32 == 0 && std::has_single_bit(static_cast<std::uint32_t>(blockCount / 32)),
                "The block count must be 32 times a power of two");
    return static_cast<std::uint8_t*>(heapAllocate(blockSize * static_cast<std::size_t>(blockCount)));
}

} // namespace

FixedBlockPool::FixedBlockPool(std::size_t blockSize, std::int32_t blockCount)
    : mBlockCount(blockCount), mBlockSize(blockSize), mMemory(allocateMemory(blockSize, blockCount)),
      mBitmap(new std::atomic<std::uint32_t>[static_cast<std::size_t>(blockCount / 32)]())
{
}

FixedBlockPool::~FixedBlockPool()
{
    std::free(mMemory);
}

void* FixedBlockPool::allocate()
{
    if (void* block = tryAllocate()) {
        return block;
    }
    return heapAllocate(mBlockSize);
}

void* FixedBlockPool::tryAllocate() noexcept
{
    if (reserve()) {
        if (void* block = claim()) {
            return block;
        }
        // Every word was seen full while other threads freed and claimed.
        mUsedCount.fetch_sub(1);
    }
    return nullptr;
}

void FixedBlockPool::free(void* block) noexcept
{
    const std::int32_t index = blockIndexOf(block);
    if (index < 0) {
        std::free(block);
        return;
    }
    const auto word = static_cast<std::uint32_t>(index / 32);
    mBitmap[word].fetch_and(~(1u << (index % 32)));
    if (word < mFirstWordWithRoom.load(std::memory_order_relaxed)) {
        mFirstWordWithRoom.store(word, std::memory_order_relaxed);
    }
    mUsedCount.fetch_sub(1);
}

void FixedBlockPool::freeMany(void* const* blocks, std::size_t count) noexcept
{
    // The bits of one word are collected while the blocks stay in it, cleared in one step, and only then
    // counted free: the count never says a block is free before its bit is.
    std::uint32_t word = 0;
    std::uint32_t mask = 0;
    std::int32_t inMask = 0;
    std::uint32_t lowestWord = mFirstWordWithRoom.load(std::memory_order_relaxed);
    const auto clear = [&] {
        if (inMask > 0) {
            mBitmap[word].fetch_and(~mask);
            lowestWord = std::min(lowestWord, word);
            mUsedCount.fetch_sub(inMask);
        }
        mask = 0;
        inMask = 0;
    };
    for (std::size_t position = 0; position < count; ++position) {
        const std::int32_t index = blockIndexOf(blocks[position]);
        if (index < 0) {
            std::free(blocks[position]);
            continue;
        }
        const auto blockWord = static_cast<std::uint32_t>(index / 32);
        if (blockWord != word) {
            clear();
            word = blockWord;
        }
        mask |= 1u << (index % 32);
        ++inMask;
    }
    clear();
    if (lowestWord < mFirstWordWithRoom.load(std::memory_order_relaxed)) {
        mFirstWordWithRoom.store(lowestWord, std::memory_order_relaxed);
    }
}

std::int32_t FixedBlockPool::blockIndexOf(const void* address) const noexcept
{
    const auto offset = reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(mMemory);
    if (offset >= mBlockSize * static_cast<std::size_t>(mBlockCount)) {
        return -1;
    }
    return static_cast<std::int32_t>(offset / mBlockSize);
}

bool FixedBlockPool::reserve() noexcept
{
    std::int32_t used = mUsedCount.load();
    do {
        if (used >= mBlockCount) {
            return false;
        }
    } while (!mUsedCount.compare_exchange_weak(used, used + 1));
    return true;
}

void* FixedBlockPool::claim() noexcept
{
    // A reservation guarantees a free bit only while nobody else claims; each word is therefore visited once
    // and its bits tried in ascending order, skipping those already seen set (the loser of a race on a bit
    // goes on with the next one). The visit starts at the first word known to have had room, which on one
    // thread is the first word that is not full, and goes round to the words before it.
    const std::uint32_t words = static_cast<std::uint32_t>(mBlockCount / 32);
    const std::uint32_t first = mFirstWordWithRoom.load(std::memory_order_relaxed) % words;
    for (std::uint32_t step = 0; step < words; ++step) {
        const std::uint32_t word = first + step < words ? first + step : first + step - words;
        std::atomic<std::uint32_t>& bits = mBitmap[word];
        std::uint32_t seen = bits.load(std::memory_order_relaxed); // a hint only; the fetch_or decides
        while (seen != ALL_IN_USE) {
            const int bit = std::countr_one(seen);
            const std::uint32_t mask = 1u << bit;
            if ((bits.fetch_or(mask) & mask) == 0) {
                if (word != first) {
                    mFirstWordWithRoom.store(word, std::memory_order_relaxed);
                }
                return mMemory + (static_cast<std::size_t>(word) * 32 + static_cast<std::size_t>(bit)) * mBlockSize;
            }
            seen |= (mask << 1) - 1;
        }
    }
    return nullptr;
}

void setFixedBlockPool(std::size_t blockSize, std::unique_ptr<FixedBlockPool> pool)
{
    const std::size_t sizeClass = sizeClassOf(blockSize);
    BASE_ASSERT(sizeClass < SIZE_CLASS_COUNT && (!pool || std::size_t{8} << sizeClass == pool->getBlockSize()),
                "A pool's block size must be one of 8, 16, 32, 64, 128 and 256 bytes");
    pools[sizeClass] = std::move(pool);
}

void createFixedBlockPools()
{
    for (std::size_t blockSize = 8; blockSize < LARGEST_CLASS_SIZE; blockSize *= 2) {
        setFixedBlockPool(blockSize, std::make_unique<FixedBlockPool>(blockSize, 16384));
    }
    setFixedBlockPool(LARGEST_CLASS_SIZE, std::make_unique<FixedBlockPool>(LARGEST_CLASS_SIZE, 1024));
}

void* poolAllocate(std::size_t size)
{
    FixedBlockPool* pool = poolFor(size);
    return pool ? pool->allocate() : heapAllocate(size);
}

void* poolTryAllocate(std::size_t size) noexcept
{
    if (FixedBlockPool* pool = poolFor(size)) {
        return pool->tryAllocate();
    }
    return size <= LARGEST_CLASS_SIZE ? std::malloc(size) : nullptr;
}

void poolFree(std::size_t size, void* block) noexcept
{
    FixedBlockPool* pool = poolFor(size);
    if (pool) {
        pool->free(block);
    } else {
        std::free(block);
    }
}

void poolFreeMany(std::size_t size, void* const* blocks, std::size_t count) noexcept
{
    if (FixedBlockPool* pool = poolFor(size)) {
        pool->freeMany(blocks, count);
        return;
    }
    for (std::size_t position = 0; position < count; ++position) {
        std::free(blocks[position]);
    }
}

} // namespace base::core
