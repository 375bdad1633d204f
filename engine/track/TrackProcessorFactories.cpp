/*
 * Maps each TrackProcessor value to a creator and a port layout, and builds processors from that
 * pair. Both public functions go through one table, so the creator a caller looks up is the one
 * used to build the processor. The table holds the layouts because a creator alone does not fix
 * the number of ports.
 */
#include "engine/track/TrackProcessorFactories.h"

#include "engine/track/AutoMonitorProcessor.h"

#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/ClipSequencerProcessor.h"
#include "engine/sequencer/TrackLaneSequencerProcessor.h"
#include "engine/sequencer/TrackSequencerProcessor.h"

#include "engine/processors/ArithmeticProcessors.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/NoteMergeProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/ProcessorCreatorSingleton.h"

#include <cstddef>

namespace kst::core {

namespace {

constexpr std::int32_t STEREO_AUDIO = 1;
constexpr std::int32_t CLIP_EVENTS = ClipEventSequencerProcessor::CLIP_EVENT_CODE;
constexpr std::int32_t NOTES = engine::NOTE_PORT_CODE;
constexpr std::int32_t BOOL_EVENTS = engine::BOOL_EVENT_PORT_CODE;

// The creator is held by reference, so it has to outlive the table; the entries refer to
// singletons.
struct Factory {
    const engine::ProcessorCreatorSingletonBase& creator;
    engine::ProcessorPortLayout layout;
};

/// In the order of TrackProcessor.
const Factory& factoryOf(TrackProcessor processor)
{
    // Built on the first call and kept for the life of the process. Rows are found by position
    // alone, so a new enum value needs its row at the same place. NOTE_MERGE is 7 and
    // DEVICE_INPUT_MERGE is 8: rows 7 and 8 share a creator and differ only in having two or three
    // note inports.
    static const Factory FACTORIES[] = {
        {engine::ProcessorCreatorSingleton<engine::AdditionProcessor22>::instance(),
         {0, {STEREO_AUDIO, STEREO_AUDIO}, {STEREO_AUDIO}}},
        {engine::ProcessorCreatorSingleton<AutoMonitorProcessor>::instance(),
         {0, {AutoMonitorProcessor::CLIP_EVENT_CODE}, {AutoMonitorProcessor::BOOL_EVENT_CODE}}},
        {engine::ProcessorCreatorSingleton<TrackSequencerProcessor>::instance(), {0, {}, {CLIP_EVENTS}}},
        {engine::ProcessorCreatorSingleton<TrackLaneSequencerProcessor>::instance(),
         {0, {CLIP_EVENTS}, {CLIP_EVENTS}}},
        {engine::ProcessorCreatorSingleton<ClipSequencerProcessor>::instance(),
         {0, {CLIP_EVENTS}, {CLIP_EVENTS, BOOL_EVENTS, CLIP_EVENTS}}},
        {engine::ProcessorCreatorSingleton<TrackAutomationLanesProcessor>::instance(),
         {0, {CLIP_EVENTS, CLIP_EVENTS}, {}}},
        {engine::ProcessorCreatorSingleton<engine::AudioSwitcherProcessor>::instance(),
         {0, {STEREO_AUDIO, STEREO_AUDIO, BOOL_EVENTS}, {STEREO_AUDIO}}},
        {engine::ProcessorCreatorSingleton<engine::NoteMergeProcessor<engine::NoteEvent>>::instance(),
         {0, {NOTES, NOTES}, {NOTES}}},
        {engine::ProcessorCreatorSingleton<engine::NoteMergeProcessor<engine::NoteEvent>>::instance(),
         {0, {NOTES, NOTES, NOTES}, {NOTES}}},
        {engine::ProcessorCreatorSingleton<engine::NoteMuteProcessor>::instance(), {0, {NOTES, BOOL_EVENTS}, {NOTES}}},
    };
    // The index is not range-checked, so the argument must be one of the declared enum values.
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
    // The creator returns a raw pointer, and the caller becomes the owner through the unique_ptr.
    return std::unique_ptr<engine::Processor>(factory.creator.create(factory.layout));
}

} // namespace kst::core
