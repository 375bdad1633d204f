// engine/core/Engine.h — the engine that turns device callbacks into processing of the graph. The process-wide
// current engine is what processors consult while they are built: their buffers hold one internal block (the
// frames of one processing chunk) at their own rate. The current engine is set and cleared by construction and
// destruction, before and after the threads that build processors use it.
#pragma once

#include "base/core/Object.h"

#include <cstdint>

namespace engine {

class Engine : private base::core::NonCopyable, private base::core::NonMovable {
public:
    /// Null while no engine exists.
    static Engine* getCurrent() noexcept;

    virtual ~Engine();

    /// Frames per processing chunk at the engine's own rate.
    std::int32_t getInternalBlockSize() const noexcept { return mInternalBlockSize; }

protected:
    /// Becomes the current engine.
    explicit Engine(std::int32_t internalBlockSize) noexcept;

private:
    std::int32_t mInternalBlockSize;
};

} // namespace engine
