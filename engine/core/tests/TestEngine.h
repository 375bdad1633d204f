// engine/core/tests/TestEngine.h — an engine that only sets the internal block size that processors read
// while they are built; it is the current engine while it lives.
#pragma once

#include "engine/core/Engine.h"

#include <cstdint>

namespace engine::tests {

class TestEngine final : public Engine {
public:
    explicit TestEngine(std::int32_t internalBlockSize) noexcept : Engine(internalBlockSize) {}
};

} // namespace engine::tests
