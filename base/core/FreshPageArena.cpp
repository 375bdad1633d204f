#include "base/core/FreshPageArena.h"

#include "base/core/Assert.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <new>

namespace base::core {

struct FreshPageBlock {
    // The arena carving the block holds one reference, and each piece not yet released one.
    std::atomic<std::size_t> references;
    std::size_t mappedBytes;
};

namespace {

constexpr std::size_t PAGE_BYTES = 4096;
// The header takes the block's first line, so that the first piece begins on the next one.
constexpr std::size_t HEADER_BYTES = FreshPageArena::ALIGNMENT;
static_assert(sizeof(FreshPageBlock) <= HEADER_BYTES, "the header fits before the first piece");
constexpr std::size_t LARGEST_SHARED_PIECE = FreshPageArena::BLOCK_BYTES / 4;

thread_local FreshPageArena* tCurrent = nullptr;
std::atomic<std::size_t> sMappedBlocks{0};

constexpr std::size_t roundUp(std::size_t value, std::size_t multiple) noexcept
{
    return (value + multiple - 1) / multiple * multiple;
}

/// A block of mappedBytes whose only reference is its first holder's. Every byte after the header is poisoned
/// for AddressSanitizer until carved, as heap memory is until allocated.
FreshPageBlock* mapBlock(std::size_t mappedBytes)
{
    void* const address = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto* const block = ::new (address) FreshPageBlock{{1}, mappedBytes};
    ASAN_POISON_MEMORY_REGION(static_cast<std::byte*>(address) + HEADER_BYTES, mappedBytes - HEADER_BYTES);
    sMappedBlocks.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void dropReference(FreshPageBlock* block) noexcept
{
    // Acquire and release: every piece's last writes happen before the unmapping, whichever thread unmaps.
    if (block->references.fetch_sub(1, std::memory_order_acq_rel) != 1) {
        return;
    }
    const std::size_t mappedBytes = block->mappedBytes;
    // The shadow of the range must be clear before the range can be mapped again for someone else.
    ASAN_UNPOISON_MEMORY_REGION(block, mappedBytes);
    const int unmapped = ::munmap(block, mappedBytes);
    BASE_ASSERT(unmapped == 0, "munmap of a block the arena mapped");
    static_cast<void>(unmapped);
    sMappedBlocks.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace

FreshPageArena::~FreshPageArena()
{
    if (mBlock != nullptr) {
        dropReference(mBlock);
    }
}

FreshPageArena::Piece FreshPageArena::carve(std::size_t size)
{
    if (size > LARGEST_SHARED_PIECE) {
        if (size > SIZE_MAX - HEADER_BYTES - PAGE_BYTES) {
            throw std::bad_alloc();
        }
        FreshPageBlock* const own = mapBlock(roundUp(HEADER_BYTES + size, PAGE_BYTES));
        void* const data = reinterpret_cast<std::byte*>(own) + HEADER_BYTES;
        ASAN_UNPOISON_MEMORY_REGION(data, size);
        return {data, own};
    }
    const std::size_t room = roundUp(size == 0 ? 1 : size, ALIGNMENT);
    if (mBlock == nullptr || BLOCK_BYTES - mCarved < room) {
        FreshPageBlock* const next = mapBlock(BLOCK_BYTES);
        if (mBlock != nullptr) {
            dropReference(mBlock);
        }
        mBlock = next;
        mCarved = HEADER_BYTES;
    }
    void* const data = reinterpret_cast<std::byte*>(mBlock) + mCarved;
    mCarved += room;
    mBlock->references.fetch_add(1, std::memory_order_relaxed);
    ASAN_UNPOISON_MEMORY_REGION(data, size);
    return {data, mBlock};
}

void FreshPageArena::release(const Piece& piece, std::size_t size) noexcept
{
    ASAN_POISON_MEMORY_REGION(piece.data, size);
    dropReference(piece.block);
}

std::size_t FreshPageArena::getMappedBlockCount() noexcept
{
    return sMappedBlocks.load(std::memory_order_relaxed);
}

FreshPageArena* FreshPageArena::current() noexcept
{
    return tCurrent;
}

FreshPageArena::Scope::Scope(FreshPageArena& arena) noexcept : mPrevious(tCurrent)
{
    tCurrent = &arena;
}

FreshPageArena::Scope::~Scope()
{
    tCurrent = mPrevious;
}

} // namespace base::core
