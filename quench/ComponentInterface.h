// quench/ComponentInterface.h — the engine's handle on one compiled Quench program. The JIT hands out one
// prototype per program (a Descriptor and nothing else); the Quench atom's node makes one instance per voice
// from it, each with its own 32-byte-aligned, zero-filled state block, and the voices of one node share one mono
// block. The entry points are plain C functions with fixed argument lists that the front end's code generator
// targets, so their signatures are an external interface. Blocks never move while their instance lives: compiled
// code may keep pointers into them, the mono pointer it gets in its constructor included.
#pragma once

#include "base/core/Object.h"
#include "quench/EventPortRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quench {

/// Reference counts are atomic; a Descriptor is read-only once the compiler has filled it and may be shared
/// across threads. An instance is used by one voice processor at a time; the engine takes no lock around the
/// mono state its voices share.
class ComponentInterface final : public base::core::RefCountable {
    /// An instance or mono context and its state block are one allocation, the block at the first 32-byte
    /// boundary past the object: making a voice costs the heap what its blocks alone would.
    struct StateBlock {
        std::uint64_t size;
    };

public:
    using SizeofFunc = std::uint64_t (*)();
    using ConstructorFunc = void (*)(void* instance, void* mono);
    /// destructor, start and stop.
    using InstanceFunc = void (*)(void* instance);
    using InitValueOutportsFunc = void (*)(void* instance, EventPortRecord* eventOutputs);
    /// Handles exactly the Descriptor's block size frames. Input mask bit i: audio input i is constant or not
    /// connected. The output mask is 0 on entry; the code sets bit j when audio output j is constant. The result
    /// says what to do with the atom's status bit: 0 sets it, 1 clears it, 2 leaves it.
    using ProcessFunc = std::int32_t (*)(void* instance, const void* const* audioInputs, std::uint64_t inputMask,
                                         void* const* audioOutputs, std::uint64_t* outputMask,
                                         const EventPortRecord* eventInputs, EventPortRecord* eventOutputs);
    using MonoFunc = void (*)(void* mono);

    /// One compiled program, shared by its prototype and every instance made from it. A null entry point is
    /// never called; the compiler sets constructor, destructor and process.
    class Descriptor : public base::core::RefCountable {
    public:
        std::int32_t sampleRate = 0;
        std::int32_t blockSize = 0;
        bool parallelVoiceProcessing = false;
        ConstructorFunc constructor = nullptr;
        InstanceFunc destructor = nullptr;
        InstanceFunc start = nullptr;
        InstanceFunc stop = nullptr;
        ProcessFunc process = nullptr;
        InitValueOutportsFunc initValueOutports = nullptr;
        /// Polyphonic components only.
        MonoFunc monoConstructor = nullptr;
        MonoFunc monoDestructor = nullptr;
        /// Engine port indices, in the cache entry's order of each list.
        std::vector<std::int32_t> audioInputPorts;
        std::vector<std::int32_t> audioOutputPorts;
        std::vector<std::int32_t> eventInputPorts;
        std::vector<std::int32_t> eventOutputPorts;
        std::vector<std::int32_t> eventInputSizes;
        std::vector<std::int32_t> eventOutputSizes;
        std::vector<std::int32_t> audioInputChannels;
        std::vector<std::int32_t> audioOutputChannels;
        std::vector<bool> audioInputDoublePrecision;
        std::vector<bool> audioOutputDoublePrecision;
        /// Indexed by port index: inputs over audio and event inputs (false beyond the entry's list), outputs
        /// over audio and event outputs (true beyond it).
        std::vector<bool> inputConnected;
        std::vector<bool> outputConnected;
        std::uint64_t instanceSize = 0;
        /// 0 when the component has no mono state.
        std::uint64_t monoSize = 0;
    };

    /// The mono state shared by the voice instances of one node; runs the mono destructor with its last holder.
    class MonoCtx final : public base::core::RefCountable {
    public:
        ~MonoCtx() override;

        void* getMemory() const noexcept { return mMemory; }

        static void operator delete(void* memory) noexcept;

    private:
        friend class ComponentInterface;

        static void* operator new(std::size_t size, StateBlock block);
        static void operator delete(void* memory, StateBlock block) noexcept;

        /// Lives in the zero-filled block of the Descriptor's mono size made with it; no entry point runs.
        explicit MonoCtx(base::core::SmartPtr<const Descriptor> descriptor) noexcept;

        void* mMemory;
        base::core::SmartPtr<const Descriptor> mDescriptor;
        /// Whether the mono constructor's turn has come, so that the mono destructor pairs with it.
        bool mConstructed = false;
    };

    /// A prototype: the Descriptor alone, no instance memory, no mono state.
    explicit ComponentInterface(base::core::SmartPtr<const Descriptor> descriptor) noexcept;
    ~ComponentInterface() override;

    /// A new interface sharing the source's Descriptor, without mono state, that owns a new 32-byte-aligned
    /// block of the instance size rounded up to 32 whose first instance-size bytes are zero. No entry point
    /// runs, and none runs when it is dropped unconstructed. std::bad_alloc when the block cannot be had.
    static base::core::SmartPtr<ComponentInterface> allocate(const ComponentInterface& source);

    /// A constructed instance for a node's first voice: with mono state in the Descriptor a fresh MonoCtx (mono
    /// constructor run), otherwise the source's mono context; then the constructor with the instance block and
    /// the mono block (null without one). Every arrival at a node comes here, so each gets mono state of its
    /// own. std::bad_alloc before any entry point runs.
    static base::core::SmartPtr<ComponentInterface> createInstance(const ComponentInterface& source);

    /// A constructed instance for a further voice of the node that made firstVoice: it shares firstVoice's
    /// MonoCtx, and its constructor gets the shared mono block; no mono constructor runs. std::bad_alloc before
    /// any entry point runs.
    static base::core::SmartPtr<ComponentInterface> createVoice(const ComponentInterface& firstVoice);

    /// A prototype's allocation holds no state block.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;

    const Descriptor& getDescriptor() const noexcept { return *mDescriptor; }
    /// Null in the prototype.
    void* getInstanceMemory() const noexcept { return mInstanceMemory; }
    /// Null without mono state and in the prototype.
    const MonoCtx* getMonoCtx() const noexcept { return mMonoCtx.get(); }

private:
    static void* operator new(std::size_t size, StateBlock block);
    static void operator delete(void* memory, StateBlock block) noexcept;

    /// Runs the constructor with the attached mono state, which from then on pairs with the destructor.
    void construct() noexcept;

    base::core::SmartPtr<const MonoCtx> mMonoCtx;
    base::core::SmartPtr<const Descriptor> mDescriptor;
    void* mInstanceMemory = nullptr;
    bool mConstructed = false;
};

} // namespace quench
