/*
 * Keeps one process-wide pointer: each new engine overwrites it, and a destroyed engine clears it
 * only if it still names that engine.
 */
#include "engine/core/Engine.h"

namespace engine {

namespace {

Engine* currentEngine = nullptr;

} // namespace

Engine* Engine::getCurrent() noexcept
{
    return currentEngine;
}

Engine::Engine(std::int32_t internalBlockSize) noexcept : mInternalBlockSize(internalBlockSize)
{
    currentEngine = this;
}

Engine::~Engine()
{
    if (currentEngine == this) {
        currentEngine = nullptr;
    }
}

} // namespace engine
