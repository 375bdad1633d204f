// engine/devices/ParallelChainPass.h — what the containers that run their nested chains side by side share: the
// pass over the engine's "audio" pool (the calling thread works along and waits on the pass's own semaphore, never
// more than MAX_PASS_TASKS threads), the run of one chain with its ran-this-block mark, the sum of a chain's audio
// into the container's output, the bit sets that follow the chain list through inserts and removals, and the one
// error line about chains past the container's fixed limit. Included by those containers' sources only: the pool's
// header stays out of the headers the graph includes.
//
// Audio thread, except run's items, which run on pool workers too.
#pragma once

#include "engine/devices/NestedDeviceChainNode.h"

#include "engine/graph/Processable.h"

#include "base/core/Semaphore.h"
#include "base/core/ThreadPool.h"

#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>

namespace engine {
class AudioBuffer;
class Outport;
struct Context;
}

namespace kst::core {

class EngineObjectNode;

/// The most threads one pass uses, the calling one among them.
inline constexpr std::uint32_t MAX_PASS_TASKS = 128;

/// The engine's "audio" pool; none without an engine.
base::core::ThreadPool* chainPassPool() noexcept;

/// Threads for a pass of count items on pool: the least of count, MAX_PASS_TASKS and its workers (0 without one).
std::uint32_t chainPassThreads(const base::core::ThreadPool* pool, std::uint32_t count) noexcept;

/// The pass of one container: Node::ITEM(i) for every item i, the caller among the threads.
template <typename Node, void (Node::*ITEM)(std::uint32_t)>
class ParallelChainPass {
public:
    /// Throws base::core::RuntimeException when the semaphore cannot be made.
    explicit ParallelChainPass(Node* node) { mTask.setOwner(node, &mDone); }

    /// Items 0 to count - 1, count at least 2; returns once every item has finished.
    void run(std::uint32_t count) noexcept
    {
        base::core::ThreadPool* pool = chainPassPool();
        mTask.runAll(pool, count, chainPassThreads(pool, count));
    }

    std::uint32_t getGeneration() const noexcept { return mTask.getGeneration(); }

private:
    // Declared after the semaphore, the task goes first: its destructor waits for late queue entries.
    base::core::Semaphore mDone;
    base::core::ThreadPool::ParallelFor<Node, ITEM> mTask;
};

/// Runs chain when it has a process function, marking whether it ran; anyRan becomes true when it did. Inline: the
/// pads' pass runs cheap pads back to back, where a call each would weigh.
inline bool runChainForPass(NestedDeviceChainNode& chain, const engine::Context* context, std::atomic<bool>& anyRan)
{
    const engine::ProcessableAndProcessFunc& function = chain.getProcessFunc();
    if (function.isNull()) {
        chain.setRanThisBlock(false);
        return false;
    }
    function(context);
    chain.setRanThisBlock(true);
    anyRan.store(true, std::memory_order_relaxed);
    return true;
}

/// output's buffer as an audio buffer; null without one.
engine::AudioBuffer* audioBufferOf(engine::Outport* output) noexcept;

/// Adds chain's audio output (its outport 0, resolved) to output over frames; nothing when it resolves to none.
void addChainAudio(engine::AudioBuffer& output, NestedDeviceChainNode& chain, std::uint32_t frames) noexcept;

/// Whether the audio outport carries signal over frames; none for null.
bool inputCarriesSignal(const engine::Outport* audio, std::uint32_t frames) noexcept;

/// The bits from index up move up by one place (the top one falls off); bit index becomes value. Nothing for an
/// index past the set.
template <std::size_t N>
void insertBitAt(std::bitset<N>& bits, std::size_t index, bool value) noexcept
{
    if (index >= N) {
        return;
    }
    const std::bitset<N> below = index == 0 ? std::bitset<N>() : (~std::bitset<N>() >> (N - index)) & bits;
    bits = below | ((bits >> index) << (index + 1));
    bits.set(index, value);
}

/// The bits above index move down by one place; the top bit becomes clear. Nothing for an index past the set.
template <std::size_t N>
void removeBitAt(std::bitset<N>& bits, std::size_t index) noexcept
{
    if (index >= N) {
        return;
    }
    const std::bitset<N> below = index == 0 ? std::bitset<N>() : (~std::bitset<N>() >> (N - index)) & bits;
    bits = below | ((bits >> (index + 1)) << index);
}

/// Tells node's object, once, that it holds more chains than limit and that those past it stay idle; the object
/// writes the line on the document thread. reported keeps the once: it clears again when count is back within
/// limit. Realtime-safe: yes.
void reportChainsPastLimit(const EngineObjectNode& node, std::size_t count, std::size_t limit, bool& reported) noexcept;

} // namespace kst::core
