/*
 * Mixes one player's stretched audio into a span of the block and moves its source position on by
 * song beats, without asking the engine how far it has read.
 */
#include "engine/sampling/AudioPlayerProcessor.h"

#include "engine/sampling/internal/StretchTime.h"

#include "engine/graph/Engine.h"

#include <algorithm>
#include <cmath>

namespace kst::core {

namespace {

BackgroundProcessingTimeStretchEngine* makeEngine()
{
    const engine::Engine* current = engine::Engine::getCurrent();
    const double rate = current != nullptr ? current->getContext().sampleRate : 0.0;
    const std::int32_t block = current != nullptr ? current->getInternalBlockSize() : 0;
    return new BackgroundProcessingTimeStretchEngine(static_cast<float>(std::round(rate)),
                                                     static_cast<std::uint32_t>(std::max(block, 0)));
}

} // namespace

AudioPlayerProcessor::AudioPlayerProcessor() : engine(makeEngine()) {}

AudioPlayerProcessor::~AudioPlayerProcessor()
{
    // The engine holds its last task, whose slot holds a reference to the engine; without this
    // call the two would keep each other alive.
    engine->releaseLastTask();
}

void AudioPlayerProcessor::process(const engine::Context& context, std::uint32_t start, std::uint32_t end,
                                   float* out) noexcept
{
    engine->process(context, out, start, end, true);
    // Beats are 32.32 fixed point: 0x80000000 is half a beat and moves position by half of
    // secondsPerBeat.
    const double beats = static_cast<double>(internal::playerBeats(context, start, end)) / 4294967296.0;
    position += secondsPerBeat * beats;
}

} // namespace kst::core
