// engine/modulation/DeviceModulationMappingNode.h — the node of one modulation mapping: the settings that the
// modulated value's processing reads when it applies the mapping (amount, transfer function, switches, delay)
// and the source nodes whose signal it carries, with a delay line per source for the relative delay and the
// buffers each source gave in the previous block. The entry points below apply one mapping to one block of the
// value it modulates. Every node whose object lists the mapping lists this node (its
// owning source's, other sources' auxiliary lists, the modulated value's); none of them owns it: it goes only
// through its mapping's own delete record, so that a mapping outliving one of its holders keeps its node.
//
// Audio thread once in the graph; document thread while built. The source links are atomic because a source node
// built on the document thread takes up a mapping node the graph may already run. The entry points run on the
// thread that processes the modulated value in the block (the audio thread or an "audio" pool worker), one at a
// time per mapping node: they write its delay lines and last buffers. The voice entry point alone may run for
// several voices of one mapping at once: the first of them in a block resolves a one-voice second source, and
// the others wait for and read that buffer.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include "engine/processors/FixedDelayProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace engine {
class Arguments;
class AudioBuffer;
struct Context;
}

namespace kst::core {

class ModulationSourceAtomNode;

class DeviceModulationMappingNode final : public EngineObjectNode {
public:
    /// Messages from the mapping, each with one value: amount (double), transfer function's number (int32),
    /// enabled (bool), relative delay in frames (int32), polyphonic (bool).
    static constexpr std::uint32_t AMOUNT_MESSAGE = 0;
    static constexpr std::uint32_t TRANSFER_FUNCTION_MESSAGE = 1;
    static constexpr std::uint32_t ENABLED_MESSAGE = 2;
    static constexpr std::uint32_t RELATIVE_DELAY_MESSAGE = 3;
    static constexpr std::uint32_t POLYPHONIC_MESSAGE = 4;
    /// The longest delay of the delay lines the mapping's processing runs.
    static constexpr std::int32_t MAX_RELATIVE_DELAY = 1 << 20;

    struct Settings {
        float amount = 0.0F;
        std::int32_t transferFunction = 0;
        bool enabled = true;
        bool polyphonic = false;
        std::int32_t relativeDelay = 0;
    };

    /// A delay outside 0 to MAX_RELATIVE_DELAY is taken at the nearer end. Builds both delay lines (mono, sized
    /// for the current engine's block; without an engine they pass the signal on undelayed). Document thread.
    /// Throws std::bad_alloc.
    DeviceModulationMappingNode(EngineObjectInterface* object, const Settings& settings);
    ~DeviceModulationMappingNode() override;

    /// Stores the message's value; after a polyphony change an owning value node takes up its mappings again
    /// and the next block connects both delay lines anew. A relative delay changes the lines only in the record
    /// of makeRelativeDelayMessage, whose lines were built off the audio thread; any other record of it is
    /// ignored, as the audio thread builds no line.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Leaves the value node that lists it (its owner): the value atom lists the mapping weakly, so the mapping may
    /// go while the value and its node stay. Audio thread, as the node's delete record applies.
    void prepareForDelete() override;
    /// The value node that owns this node, if any, lets go of it. Where that node runs: the audio thread, or the
    /// document thread while no engine runs.
    void leaveOwningValueNode();

    /// Message RELATIVE_DELAY_MESSAGE for frames (taken at the nearer end of 0 to MAX_RELATIVE_DELAY), with the
    /// lines of both delays built here; the lines it replaces go back in the record, which frees them wherever it
    /// is destroyed. Document thread. Throws std::bad_alloc.
    std::unique_ptr<engine::Arguments> makeRelativeDelayMessage(std::int32_t frames) const;

    const Settings& getSettings() const noexcept { return mSettings; }

    /// The source node whose list 0 holds this node; null while none does.
    ModulationSourceAtomNode* getSourceNode() const noexcept
    {
        return mSourceNode.load(std::memory_order_acquire);   // pairs with the release in setSourceNode
    }
    void setSourceNode(ModulationSourceAtomNode* source) noexcept
    {
        mSourceNode.store(source, std::memory_order_release);
        onSourceChanged();
    }
    /// The source node whose auxiliary list 1 last took this node; null while none does.
    ModulationSourceAtomNode* getAuxiliarySourceNode() const noexcept
    {
        return mAuxiliarySourceNode.load(std::memory_order_acquire);   // pairs with setAuxiliarySourceNode
    }
    void setAuxiliarySourceNode(ModulationSourceAtomNode* source) noexcept
    {
        mAuxiliarySourceNode.store(source, std::memory_order_release);
    }
    /// Forgets source as either link where it is the one held, leaving a newer link alone.
    void forgetSourceNode(const ModulationSourceAtomNode* source) noexcept;
    void forgetAuxiliarySourceNode(const ModulationSourceAtomNode* source) noexcept;
    /// What the first source's signal resolves to may have changed (its processors, voices or connection, the
    /// link itself, or the delay): the next block resolves it anew instead of reading the buffer kept from before. Any
    /// thread; takes effect from the next entry point that starts after it.
    void onSourceChanged() noexcept { mSourceEpoch.fetch_add(1, std::memory_order_release); }

    /// The delay of the first source's and of the second source's signal, as the entry points run them.
    const engine::FixedDelayProcessor& getFirstDelay() const noexcept { return mFirstDelay; }
    const engine::FixedDelayProcessor& getSecondDelay() const noexcept { return mSecondDelay; }

private:
    class RelativeDelayArguments;

    bool hasDelayLines() const noexcept { return mFirstDelay.getChannels() != 0; }
    friend void applyModulationMappingToValue(DeviceModulationMappingNode&, const engine::Context&,
                                              engine::AudioBuffer&);
    friend void applyModulationMappingToVoice(DeviceModulationMappingNode&, const engine::Context&, std::uint32_t,
                                              engine::AudioBuffer&);
    friend void applyModulationMappingAtControlRate(DeviceModulationMappingNode&, const engine::Context&,
                                                    engine::AudioBuffer&, engine::AudioBuffer&, engine::AudioBuffer&);

    /// What a delay's inport was last connected to.
    struct LastSource {
        const engine::Outport* outport = nullptr;
        const engine::AudioBuffer* buffer = nullptr;
    };

    /// The source's own buffer for the block, never null: the delay's inport follows the source when its outport
    /// or buffer changed (an outport gone with a deleted source is never kept) or it has several voices. lasting
    /// tells whether the buffer stays what the source gives until the source announces a change: an outport
    /// that holds its buffer itself, as a direct connection's inport keeps it, and no voices' mean.
    const engine::AudioBuffer* followSource(ModulationSourceAtomNode& source, engine::FixedDelayProcessor& delay,
                                            LastSource& last, const engine::Context& context, bool& lasting);
    /// buffer, or for a delay that delays, the delay's output for the block. Never null.
    const engine::AudioBuffer* throughDelay(engine::FixedDelayProcessor& delay, const engine::AudioBuffer* buffer,
                                            const engine::Context& context);
    /// The first source's buffer for the block, through the first delay: the buffer kept from an earlier block
    /// while epoch (read before source) and source are those it was resolved under, else resolved anew.
    const engine::AudioBuffer* resolveFirstSource(ModulationSourceAtomNode& source, std::uint64_t epoch,
                                                  const engine::Context& context);
    /// The part of resolveFirstSource that resolves anew, out of the way of the path that keeps the buffer.
    const engine::AudioBuffer* resolveFirstSourceAnew(ModulationSourceAtomNode& source, std::uint64_t epoch,
                                                      const engine::Context& context);
    /// The second source's buffer for the block, through the second delay; null for a mapping without one. Once
    /// per block (the context's block counter), however many calls ask: the first claims the block and runs the
    /// delay, the others wait until it published the buffer and read it.
    const engine::AudioBuffer* resolveSecondSource(const engine::Context& context);

    /// The first source's undelayed buffer as last resolved, and whether the first delay delays it, kept across
    /// blocks while mSourceEpoch stays epoch; an epoch of 0 keeps nothing (the counter starts at 1).
    struct ResolvedSource {
        std::uint64_t epoch = 0;
        const ModulationSourceAtomNode* source = nullptr;
        const engine::AudioBuffer* buffer = nullptr;
        bool delayed = false;
    };

    Settings mSettings;
    std::atomic<ModulationSourceAtomNode*> mSourceNode{nullptr};
    std::atomic<ModulationSourceAtomNode*> mAuxiliarySourceNode{nullptr};
    /// Counts the announced changes of the first source; written by the source node's thread, read by the
    /// entry points.
    std::atomic<std::uint64_t> mSourceEpoch{1};
    ResolvedSource mResolvedFirst;
    LastSource mLastFirst;
    LastSource mLastSecond;
    /// The block whose second source is resolved: 2 × (block counter + 1) while a call resolves it, plus 1 once
    /// mSecondBuffer holds it; 0 before the first block.
    std::atomic<std::uint64_t> mSecondState{0};
    const engine::AudioBuffer* mSecondBuffer = nullptr;
    engine::FixedDelayProcessor mFirstDelay;
    engine::FixedDelayProcessor mSecondDelay;
};

// Apply one mapping to one block of the value it modulates: target += amount × T(first source) [× second
// source], over the context's block frames. A mapping without a first source, or with a transfer function or
// channel combination the kernels have no case for, leaves the target as it was. The callers pick the mappings
// that concern them (enabled, polyphonic or not). Realtime-safe: no allocation, no lock.

/// Full rate, once per block for a value shared by all voices; the first source's (and a second source's) signal
/// comes through its delay line.
void applyModulationMappingToValue(DeviceModulationMappingNode& mapping, const engine::Context& context,
                                   engine::AudioBuffer& target);
/// Full rate, for one voice's block of a value processor: the first source's own voice, undelayed; a second
/// source of several voices gives its own voice too, a one-voice one its delayed shared signal.
void applyModulationMappingToVoice(DeviceModulationMappingNode& mapping, const engine::Context& context,
                                   std::uint32_t voice, engine::AudioBuffer& target);
/// One value per started 64-frame segment, for plug-in parameters: the sources, resolved as for the value, are
/// sampled at frames 0, 64, 128, … and at the last frame when the block is a whole number of segments, into the
/// caller's one-channel scratch buffers (room for blockFrames / 64 + 1 values), and the kernel runs over
/// ⌈blockFrames / 64⌉ values into target. secondScratch is left alone for a mapping without a second source.
void applyModulationMappingAtControlRate(DeviceModulationMappingNode& mapping, const engine::Context& context,
                                         engine::AudioBuffer& firstScratch, engine::AudioBuffer& secondScratch,
                                         engine::AudioBuffer& target);

} // namespace kst::core
