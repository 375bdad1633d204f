/*
 * Helpers for a container that runs its chains and sums their audio: they bound the threads of a
 * pass, find the buffers behind outports, test an input for signal, add up chain outputs and
 * report a surplus of chains. A missing engine or pool counts as no workers, and a missing outport
 * or buffer as no audio.
 */
#include "engine/devices/ParallelChainPass.h"

#include "engine/model/core/MultiNestedDeviceChainContainer.h"

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Engine.h"
#include "engine/graph/Outport.h"

#include <algorithm>

namespace kst::core {

base::core::ThreadPool* chainPassPool() noexcept
{
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr ? engine->getAudioPool() : nullptr;
}

std::uint32_t chainPassThreads(const base::core::ThreadPool* pool, std::uint32_t count) noexcept
{
    const auto workers = pool != nullptr ? static_cast<std::uint32_t>(pool->getThreadCount()) : 0u;
    // Six chains on four workers give at most 4; without a pool the result is 0, whatever the
    // count.
    return std::min({count, MAX_PASS_TASKS, workers});
}

engine::AudioBuffer* audioBufferOf(engine::Outport* output) noexcept
{
    return output != nullptr ? static_cast<engine::AudioBuffer*>(output->findBuffer()) : nullptr;
}

void addChainAudio(engine::AudioBuffer& output, NestedDeviceChainNode& chain, std::uint32_t frames) noexcept
{
    const engine::AudioBuffer* audio = audioBufferOf(chain.getOutport(NestedDeviceChainNode::AUDIO_PORT));
    // A buffer with another channel count is left out of the sum, not converted.
    if (audio != nullptr && audio->getChannelCount() == output.getChannelCount()) {
        output.add(*audio, frames);
    }
}

bool inputCarriesSignal(const engine::Outport* audio, std::uint32_t frames) noexcept
{
    const auto* buffer = audio != nullptr ? static_cast<const engine::AudioBuffer*>(audio->findBuffer()) : nullptr;
    return buffer != nullptr && carriesSignal(*buffer, frames);
}

// The caller keeps reported between calls, so that one excess is told once: with a limit of 8,
// counts 9 and 10 send a single message, a return to 8 rearms it, and the next 9 sends again.
void reportChainsPastLimit(const EngineObjectNode& node, std::size_t count, std::size_t limit, bool& reported) noexcept
{
    if (count <= limit) {
        reported = false;
        return;
    }
    if (reported || node.getObject() == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;   // the node manager counts the refusal; the next insertion tries again
    }
    reported = true;
    // Clamped before the cast, since a larger count would not fit the signed 32-bit argument.
    arguments->addInt32(static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX)));
    arguments->addInt32(static_cast<std::int32_t>(limit));
    NodeManager::sendMessageToComponent(node.getObject(), MultiNestedDeviceChainContainer::CHAINS_PAST_LIMIT_MESSAGE,
                                        arguments);
}

} // namespace kst::core
