// engine/media/GrowableChunkedArray.h — an array that grows by chunks of a fixed number of entries and never
// moves or removes an entry, so a reader may hold an entry while the array grows. One thread grows it; other
// threads may read entries below a size that the grower published to them (the chunk links are released and
// acquired).
#pragma once

#include <atomic>
#include <cstdint>
#include <stdexcept>

namespace engine {

template <typename T, std::int32_t CHUNK_ENTRIES = 64>
class GrowableChunkedArray {
public:
    GrowableChunkedArray() = default;
    GrowableChunkedArray(const GrowableChunkedArray&) = delete;
    GrowableChunkedArray& operator=(const GrowableChunkedArray&) = delete;

    ~GrowableChunkedArray()
    {
        for (Chunk* chunk = mHead.load(std::memory_order_relaxed); chunk != nullptr;) {
            Chunk* next = chunk->next.load(std::memory_order_relaxed);
            delete chunk;
            chunk = next;
        }
    }

    /// Entries that exist: a multiple of CHUNK_ENTRIES. Grower thread only.
    std::int32_t getCapacity() const noexcept { return mCapacity; }

    /// Appends default-constructed chunks until index size - 1 exists. Grower thread only.
    void grow(std::int32_t size)
    {
        while (mCapacity < size) {
            auto* chunk = new Chunk;
            chunk->firstIndex = mCapacity;
            // The release pairs with the acquire loads in get(): a reader that finds the chunk sees its entries.
            (mTail ? mTail->next : mHead).store(chunk, std::memory_order_release);
            mTail = chunk;
            mCapacity += CHUNK_ENTRIES;
        }
    }

    /// std::out_of_range "GrowableChunkedArray get out of range" for an index that does not exist.
    T& get(std::int32_t index)
    {
        Chunk* chunk = index < 0 ? nullptr : mHead.load(std::memory_order_acquire);
        while (chunk != nullptr && index >= chunk->firstIndex + CHUNK_ENTRIES) {
            chunk = chunk->next.load(std::memory_order_acquire);
        }
        if (chunk == nullptr) {
            throw std::out_of_range("GrowableChunkedArray get out of range");
        }
        return chunk->entries[index - chunk->firstIndex];
    }

private:
    struct Chunk {
        std::int32_t firstIndex = 0;
        T entries[CHUNK_ENTRIES];
        std::atomic<Chunk*> next{nullptr};
    };

    std::atomic<Chunk*> mHead{nullptr};
    Chunk* mTail = nullptr;           // grower only
    std::int32_t mCapacity = 0;       // grower only
};

} // namespace engine
