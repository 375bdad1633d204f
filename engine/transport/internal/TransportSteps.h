// engine/transport/internal/TransportSteps.h — small steps shared by the transport node's sources: the tempo a
// source may give, the tick arithmetic of 32.32 beats, running a child node and the live audio device. Private to
// engine/transport.
#pragma once

#include "engine/transport/TransportNodes.h"

#include "engine/audio_io/AudioHostApiIoDevice.h"
#include "engine/node/EngineObjectNode.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"

#include <algorithm>
#include <cstdint>

namespace kst::core::transport_steps {

/// Beats per minute a tempo source may give; beyond them a sample's increment would not fit its word.
inline constexpr double MAX_TEMPO = 1.0e6;

/// A tempo as the increment arithmetic can take it, clamped to [TransportNode::MIN_TEMPO, MAX_TEMPO]; NaN is the
/// slowest.
inline double saneTempo(double tempo) noexcept
{
    return tempo >= TransportNode::MIN_TEMPO ? std::min(tempo, MAX_TEMPO) : TransportNode::MIN_TEMPO;
}

/// floor(value × factor / 2^32): whole ticks of a 32.32 beat distance, rounding toward −∞ below 0 too.
inline std::int64_t floorTicks(std::int64_t value, std::int64_t factor) noexcept
{
    return static_cast<std::int64_t>((static_cast<__int128>(value) * factor) >> 32);
}

/// a − b, held at the int64 limits.
inline std::int64_t saturatingSubtract(std::int64_t a, __int128 b) noexcept
{
    const __int128 difference = static_cast<__int128>(a) - b;
    return static_cast<std::int64_t>(std::clamp<__int128>(difference, INT64_MIN, INT64_MAX));
}

/// Runs node's process function for the block of context; nothing for null or a node that chose none.
inline void runNode(EngineObjectNode* node, const engine::Context* context) noexcept
{
    if (node != nullptr && !node->getProcessFunc().isNull()) {
        node->getProcessFunc()(context);
    }
}

/// The running engine's device while its audio thread lives; null otherwise, or for a device of no host API.
inline preferences::AudioHostApiIoDevice* liveDevice() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    engine::IoDevice* device = engine != nullptr ? engine->findDevice() : nullptr;
    if (device == nullptr || device->hasAudioThreadDied()) {
        return nullptr;
    }
    return dynamic_cast<preferences::AudioHostApiIoDevice*>(device);
}

} // namespace kst::core::transport_steps
