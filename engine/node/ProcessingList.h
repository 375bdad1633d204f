// engine/node/ProcessingList.h — the flat list of nodes that a node processing its children as a list rebuilds
// every block: depth first through nested lists, each entry with the context it runs in. The list never grows
// on the audio thread: it holds at most CAPACITY entries, room its owner reserves before the node enters the
// graph. What does not fit is only counted while the list is filled; the owner then walks its children a
// second time after the pass, and the list runs each entry beyond the stored ones as it is collected.
//
// Audio thread only (reserve: document thread, before the graph).
#pragma once

#include "engine/graph/Context.h"

#include <cstddef>
#include <vector>

namespace kst::core {

class EngineObjectNode;

struct ProcessingEntry {
    EngineObjectNode* node;
    const engine::Context* context;
};

class ProcessingList {
public:
    static constexpr std::size_t CAPACITY = 1024;

    /// Room for CAPACITY entries, keeping those held. Realtime-safe: no.
    void reserve();
    /// Empties the list for a new collection. Realtime-safe: yes.
    void clear() noexcept;
    /// Collecting: stores the entry when the list has room, else only counts it. In the overflow walk: runs the
    /// entry when it is one of those that did not fit, and skips it otherwise. Realtime-safe: yes.
    void append(EngineObjectNode* node, const engine::Context* context) noexcept;
    /// From now on append runs what the last collection could not store, in collected order.
    void beginOverflowWalk() noexcept;
    /// Whether the walk that appends now is the overflow walk, the block's second collection: state a collector
    /// advances once per block stays as the first collection left it.
    bool isOverflowWalk() const noexcept { return mOverflowWalk; }

    const ProcessingEntry* begin() const noexcept { return mEntries.data(); }
    const ProcessingEntry* end() const noexcept { return mEntries.data() + mEntries.size(); }
    std::size_t size() const noexcept { return mEntries.size(); }
    /// Entries of the last collection that the list could not store.
    std::size_t getOverflowCount() const noexcept { return mCollected - mEntries.size(); }

private:
    std::vector<ProcessingEntry> mEntries;
    /// Entries offered since the last clear, stored or not.
    std::size_t mCollected = 0;
    /// In the overflow walk, the number of entries stored by the collection before it.
    std::size_t mStored = 0;
    bool mOverflowWalk = false;
};

} // namespace kst::core
