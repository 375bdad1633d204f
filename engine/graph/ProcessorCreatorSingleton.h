// engine/graph/ProcessorCreatorSingleton.h — the per-type processor factories. Each processor type P has one
// stateless creator, ProcessorCreatorSingleton<P>::instance(), that builds P from a port layout on a 64-byte
// boundary and names the type by its mangled run-time type name ("N6engine19UpsamplingProcessorE"), the key
// under which processor types are registered. Creators are immutable and may be used from any thread.
// A processor is built for one voice of its atom; a type that needs to know which one has a constructor that
// takes the voice as well, and the creator passes it.
#pragma once

#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <new>
#include <type_traits>
#include <typeinfo>

namespace engine {

/// The voice a processor is built for, of the voices its atom runs.
struct VoiceDescription {
    std::int32_t voiceCount = 1;
    std::int32_t voiceIndex = 0;
};

class ProcessorCreatorSingletonBase {
public:
    virtual ~ProcessorCreatorSingletonBase() = default;

    /// A new processor for one voice on a 64-byte boundary, owned by the caller; when its constructor throws,
    /// its storage is freed and the exception passes on. Throws std::bad_alloc.
    virtual Processor* create(const ProcessorPortLayout& layout, const VoiceDescription& voice) const = 0;
    /// A new processor for the only voice.
    Processor* create(const ProcessorPortLayout& layout) const { return create(layout, VoiceDescription{}); }
    /// Builds the processor for one voice in memory the caller provides: 64-byte aligned and large enough for it.
    virtual Processor* createAt(void* memory, const ProcessorPortLayout& layout,
                                const VoiceDescription& voice) const = 0;
    /// Builds the processor for the only voice in memory the caller provides.
    Processor* createAt(void* memory, const ProcessorPortLayout& layout) const
    {
        return createAt(memory, layout, VoiceDescription{});
    }
    /// The processor type's mangled name, of static lifetime.
    virtual const char* getTypeName() const = 0;

protected:
    ProcessorCreatorSingletonBase() = default;
    ProcessorCreatorSingletonBase(const ProcessorCreatorSingletonBase&) = delete;
    ProcessorCreatorSingletonBase& operator=(const ProcessorCreatorSingletonBase&) = delete;
};

template <typename P>
class ProcessorCreatorSingleton final : public ProcessorCreatorSingletonBase {
    static_assert(std::is_base_of_v<Processor, P> && alignof(P) >= 64, "processors are 64-byte aligned");

public:
    static const ProcessorCreatorSingleton& instance()
    {
        static const ProcessorCreatorSingleton creator;
        return creator;
    }

    using ProcessorCreatorSingletonBase::create;

    Processor* create(const ProcessorPortLayout& layout, const VoiceDescription& voice) const override
    {
        if constexpr (TAKES_VOICE) {
            return new P(layout, voice);
        } else {
            return new P(layout);
        }
    }
    Processor* createAt(void* memory, const ProcessorPortLayout& layout, const VoiceDescription& voice) const override
    {
        if constexpr (TAKES_VOICE) {
            return ::new (memory) P(layout, voice);
        } else {
            return ::new (memory) P(layout);
        }
    }
    const char* getTypeName() const override { return typeid(P).name(); }

private:
    static constexpr bool TAKES_VOICE = std::is_constructible_v<P, const ProcessorPortLayout&, const VoiceDescription&>;

    ProcessorCreatorSingleton() = default;
};

} // namespace engine
