#include "engine/track/TrackProcessorFactories.h"

#include "engine/track/AutoMonitorProcessor.h"

#include "engine/dsp/processors/ArithmeticProcessors.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstddef>

namespace kst::core {

namespace {

constexpr std::int32_t STEREO_AUDIO = 1;

struct Factory {
    const engine::ProcessorCreatorSingletonBase& creator;
    engine::ProcessorPortLayout layout;
};

/// In the order of TrackProcessor.
const Factory& factoryOf(TrackProcessor processor)
{
    static const Factory FACTORIES[] = {
        {engine::ProcessorCreatorSingleton<engine::AdditionProcessor22>::instance(),
         {0, {STEREO_AUDIO, STEREO_AUDIO}, {STEREO_AUDIO}}},
        {engine::ProcessorCreatorSingleton<AutoMonitorProcessor>::instance(),
         {0, {AutoMonitorProcessor::CLIP_EVENT_CODE}, {AutoMonitorProcessor::BOOL_EVENT_CODE}}},
    };
    return FACTORIES[static_cast<std::size_t>(processor)];
}

} // namespace

const engine::ProcessorCreatorSingletonBase& getTrackProcessorCreator(TrackProcessor processor)
{
    return factoryOf(processor).creator;
}

std::unique_ptr<engine::Processor> createTrackProcessor(TrackProcessor processor)
{
    const Factory& factory = factoryOf(processor);
    return std::unique_ptr<engine::Processor>(factory.creator.create(factory.layout));
}

} // namespace kst::core
