// engine/node/UserInputPool.h — the event buffers that the document node lends, per block, to the value nodes
// the user changes during that block, so that each change lands at its sample and is reported to the document:
// one pool per value kind (decimal, integer, boolean), of chunks of 32 buffers of 16 events. Lending is an index
// step; a pool keeps the largest size a block needed, and the document thread can give it room ahead (reserve),
// so the audio thread makes a chunk only when a block still runs out, which is counted.
#pragma once

#include "engine/node/ValueAtomNode.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"

#include "base/core/Assert.h"
#include "base/core/Object.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kst::core {

template <class E>
class ValueAtomUserInputBufferChunk final : public base::core::Object {
public:
    static constexpr std::uint32_t ENTRIES = 32;
    static constexpr std::uint16_t EVENTS = 16;

    struct Entry {
        ValueAtomNode* holder = nullptr;
        engine::EventBuffer<E> buffer{EVENTS};
    };

    Entry& operator[](std::uint32_t index) noexcept { return mEntries[index]; }

private:
    Entry mEntries[ENTRIES];
};

template <class E>
class UserInputPool {
public:
    using Chunk = ValueAtomUserInputBufferChunk<E>;

    UserInputPool() { reserve(1); }

    /// Document thread, while the pool is not in use: room for entries buffers, and for the chunk pointers of
    /// twice that, so that growing later does not move the list either.
    void reserve(std::uint32_t entries)
    {
        const std::size_t chunks = (entries + Chunk::ENTRIES - 1) / Chunk::ENTRIES;
        mChunks.reserve(2 * chunks);
        while (mChunks.size() < chunks) {
            mChunks.push_back(base::core::SmartPtr<Chunk>(new Chunk()));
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

/// The document node's three pools, applied and recycled in the order decimal, integer, boolean.
struct UserInputPools {
    UserInputPool<engine::InterpolatedAutomationEvent<float>> decimal;
    UserInputPool<engine::AutomationEvent<int>> integer;
    UserInputPool<engine::AutomationEvent<bool>> boolean;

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
