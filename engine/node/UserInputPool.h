// engine/node/UserInputPool.h — the event buffers that the document node lends, per block, to the value nodes
// the user changes during that block, so that each change lands at its sample and is reported to the document:
// one pool per value kind (decimal, integer, boolean), of chunks of 32 buffers of 16 events. Lending is an index
// step; a pool keeps the largest size a block needed, and the document thread gives it room ahead: before the
// node runs (reserve), and later by chunks it makes and hands over in an edit batch (UserInputRoom), so the audio
// thread makes a chunk only when a block still runs out, which is counted.
#pragma once

#include "engine/node/ValueAtomNode.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "base/core/Assert.h"
#include "base/core/Object.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace kst::core {

inline constexpr std::uint32_t USER_INPUT_CHUNK_ENTRIES = 32;

/// The chunks that hold entries buffers.
constexpr std::size_t userInputChunksFor(std::uint32_t entries) noexcept
{
    return (static_cast<std::size_t>(entries) + USER_INPUT_CHUNK_ENTRIES - 1) / USER_INPUT_CHUNK_ENTRIES;
}

template <class E>
class ValueAtomUserInputBufferChunk final : public base::core::Object {
public:
    static constexpr std::uint32_t ENTRIES = USER_INPUT_CHUNK_ENTRIES;
    static constexpr std::uint16_t EVENTS = 16;

    struct Entry {
        ValueAtomNode* holder = nullptr;
        engine::EventBuffer<E> buffer{EVENTS};
    };

    Entry& operator[](std::uint32_t index) noexcept { return mEntries[index]; }

private:
    Entry mEntries[ENTRIES];
};

/// The kinds of value that the three pools serve, in the order they apply.
enum class UserInputKind : std::uint32_t { DECIMAL, INTEGER, BOOLEAN };
inline constexpr std::uint32_t USER_INPUT_KINDS = 3;

/// Chunks the document thread made for a pool, with room in their list for the pool's own: the audio thread
/// takes them over without a heap call, and the list it gives back in exchange is freed on the document thread
/// with the edit batch that carried it.
template <class E>
class UserInputRoom final : public base::core::Object {
public:
    using Chunk = ValueAtomUserInputBufferChunk<E>;

    /// chunks new chunks; capacity: the chunk pointers the list holds without growing.
    UserInputRoom(std::size_t chunks, std::size_t capacity)
    {
        mChunks.reserve(std::max(chunks, capacity));
        for (std::size_t i = 0; i < chunks; ++i) {
            mChunks.push_back(base::core::SmartPtr<Chunk>(new Chunk()));
        }
    }

private:
    template <class>
    friend class UserInputPool;
    std::vector<base::core::SmartPtr<Chunk>> mChunks;
};

template <class E>
class UserInputPool {
public:
    using Chunk = ValueAtomUserInputBufferChunk<E>;
    using Room = UserInputRoom<E>;

    UserInputPool() { reserve(1); }

    /// Document thread, while the pool is not in use: room for entries buffers, and for the chunk pointers of
    /// twice that, so that growing later does not move the list either.
    void reserve(std::uint32_t entries)
    {
        const std::size_t chunks = userInputChunksFor(entries);
        mChunks.reserve(2 * chunks);
        while (mChunks.size() < chunks) {
            mChunks.push_back(base::core::SmartPtr<Chunk>(new Chunk()));
        }
    }

    /// Audio thread, between blocks: appends the room's chunks. When the room's list can hold the pool's chunks
    /// too, the pool takes that list and the room keeps the old one; otherwise only the chunks that fit in the
    /// pool's spare capacity move. Either way no heap call is made here.
    void adopt(Room& room) noexcept
    {
        std::vector<base::core::SmartPtr<Chunk>>& incoming = room.mChunks;
        const std::size_t added = incoming.size();
        if (incoming.capacity() >= mChunks.size() + added) {
            for (base::core::SmartPtr<Chunk>& chunk : mChunks) {
                incoming.push_back(std::move(chunk));
            }
            // The pool's own chunks keep their places, ahead of the new ones.
            std::rotate(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(added), incoming.end());
            mChunks.swap(incoming);
            return;
        }
        while (!incoming.empty() && mChunks.size() < mChunks.capacity()) {
            mChunks.push_back(std::move(incoming.back()));
            incoming.pop_back();
        }
    }

    /// Audio thread: the node's buffer of this block, lent to it first when it holds none, so that a node takes at
    /// most one buffer a block. A node takes its buffers from one pool only.
    engine::EventBuffer<E>* bufferFor(ValueAtomNode& node)
    {
        if (auto* held = dynamic_cast<engine::EventBuffer<E>*>(node.getUserInputBuffer())) {
            return held;
        }
        BASE_ASSERT(node.getUserInputBuffer() == nullptr, "A value node holds a user-input buffer of another pool");
        engine::EventBuffer<E>* buffer = lend(&node);
        node.holdUserInputBuffer(buffer);
        return buffer;
    }

    /// Audio thread: the next free buffer, holder recorded; a new chunk when every one is lent (counted).
    engine::EventBuffer<E>* lend(ValueAtomNode* holder)
    {
        const std::uint32_t n = mLent;
        if (n / Chunk::ENTRIES == mChunks.size()) {
            mAudioChunks.fetch_add(1, std::memory_order_relaxed);
            mChunks.push_back(base::core::SmartPtr<Chunk>(new Chunk()));
        }
        mLent = n + 1;
        typename Chunk::Entry& entry = (*mChunks[n / Chunk::ENTRIES])[n % Chunk::ENTRIES];
        entry.holder = holder;
        return &entry.buffer;
    }

    /// Audio thread: every holder of the block applies its buffer, in lending order.
    void apply()
    {
        for (std::uint32_t i = 0; i < mLent; ++i) {
            entry(i).holder->setDocumentValue();
        }
    }

    /// Audio thread, at the block's end: every buffer back, empty, with no holder.
    void recycle()
    {
        for (std::uint32_t i = 0; i < mLent; ++i) {
            typename Chunk::Entry& lent = entry(i);
            lent.holder->releaseUserInputBuffer();
            lent.holder = nullptr;
            lent.buffer.clear();
        }
        mLent = 0;
    }

    std::uint32_t getLentCount() const noexcept { return mLent; }
    std::size_t getChunkCount() const noexcept { return mChunks.size(); }
    /// Chunks the audio thread had to make.
    std::uint64_t getAudioChunkCount() const noexcept { return mAudioChunks.load(std::memory_order_relaxed); }
    const typename Chunk::Entry& getEntry(std::uint32_t index) const { return entry(index); }

private:
    typename Chunk::Entry& entry(std::uint32_t index) const
    {
        return (*mChunks[index / Chunk::ENTRIES])[index % Chunk::ENTRIES];
    }

    std::vector<base::core::SmartPtr<Chunk>> mChunks;
    std::uint32_t mLent = 0;
    std::atomic<std::uint64_t> mAudioChunks{0};
};

/// f called with pools' pool of kind.
template <typename Pools, typename F>
decltype(auto) withUserInputPool(Pools& pools, UserInputKind kind, F&& f)
{
    switch (kind) {
    case UserInputKind::DECIMAL:
        return f(pools.decimal);
    case UserInputKind::INTEGER:
        return f(pools.integer);
    case UserInputKind::BOOLEAN:
        break;
    }
    return f(pools.boolean);
}

/// The document node's three pools, applied and recycled in the order decimal, integer, boolean.
struct UserInputPools {
    UserInputPool<engine::InterpolatedAutomationEvent<float>> decimal;
    UserInputPool<engine::AutomationEvent<int>> integer;
    UserInputPool<engine::AutomationEvent<bool>> boolean;

    /// The chunks of kind's pool: on the document thread only before the node runs.
    std::size_t getChunkCount(UserInputKind kind) const noexcept
    {
        return withUserInputPool(*this, kind, [](const auto& pool) { return pool.getChunkCount(); });
    }
    /// Any thread: the chunks the audio thread had to make in kind's pool.
    std::uint64_t getAudioChunkCount(UserInputKind kind) const noexcept
    {
        return withUserInputPool(*this, kind, [](const auto& pool) { return pool.getAudioChunkCount(); });
    }
    /// Document thread: chunks new chunks for kind's pool, in a list with room for capacity chunks.
    base::core::SmartPtr<base::core::Object> makeRoom(UserInputKind kind, std::size_t chunks,
                                                      std::size_t capacity) const
    {
        return withUserInputPool(*this, kind, [&](const auto& pool) -> base::core::SmartPtr<base::core::Object> {
            return new typename std::remove_cvref_t<decltype(pool)>::Room(chunks, capacity);
        });
    }
    /// Audio thread: kind's pool takes room made by makeRoom for it; false, and nothing changes, for anything else.
    bool adopt(UserInputKind kind, base::core::Object* room) noexcept
    {
        return withUserInputPool(*this, kind, [room](auto& pool) {
            auto* own = dynamic_cast<typename std::remove_cvref_t<decltype(pool)>::Room*>(room);
            if (own != nullptr) {
                pool.adopt(*own);
            }
            return own != nullptr;
        });
    }

    void apply()
    {
        decimal.apply();
        integer.apply();
        boolean.apply();
    }
    void recycle()
    {
        decimal.recycle();
        integer.recycle();
        boolean.recycle();
    }

};

} // namespace kst::core
