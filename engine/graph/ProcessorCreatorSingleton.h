// engine/graph/ProcessorCreatorSingleton.h — the per-type processor factories. Each processor type P has one
// stateless creator, ProcessorCreatorSingleton<P>::instance(), that builds P from a port layout on a 64-byte
// boundary and names the type by its mangled run-time type name ("N6engine19UpsamplingProcessorE"), the key
// under which processor types are registered. Creators are immutable and may be used from any thread.
#pragma once

#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <new>
#include <type_traits>
#include <typeinfo>

namespace engine {

class ProcessorCreatorSingletonBase {
public:
    virtual ~ProcessorCreatorSingletonBase() = default;

    /// A new processor on a 64-byte boundary, owned by the caller; when its constructor throws, its storage is
    /// freed and the exception passes on. Throws std::bad_alloc.
    virtual Processor* create(const ProcessorPortLayout& layout) const = 0;
    /// Builds the processor in memory the caller provides: 64-byte aligned and large enough for it.
    virtual Processor* createAt(void* memory, const ProcessorPortLayout& layout) const = 0;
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

    Processor* create(const ProcessorPortLayout& layout) const override { return new P(layout); }
    Processor* createAt(void* memory, const ProcessorPortLayout& layout) const override
    {
        return ::new (memory) P(layout);
    }
    const char* getTypeName() const override { return typeid(P).name(); }

private:
    ProcessorCreatorSingleton() = default;
};

} // namespace engine
