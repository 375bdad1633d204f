/*
 * Reduces the track's clip events to what playback on one lane needs. Each call clears the last
 * output, reads the inport and writes the kept events in their input order, so a missing input
 * leaves the lane without events. Every output starts from the time, start position and kind of
 * its input; the switch on the kind then decides which other fields are filled.
 */
#include "engine/sequencer/TrackLaneSequencerProcessor.h"

namespace kst::core {

TrackLaneSequencerProcessor::TrackLaneSequencerProcessor(const engine::ProcessorPortLayout&) {}

engine::ProcessableAndProcessFunc TrackLaneSequencerProcessor::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &TrackLaneSequencerProcessor::processf);
}

void TrackLaneSequencerProcessor::processf(const engine::Context*)
{
    clearEvents();
    const engine::EventBuffer<engine::ClipEvent>* input = mInport.getEvents<engine::ClipEvent>();
    if (input == nullptr) {
        return;
    }
    for (std::uint32_t index = 0; index < input->getCount(); ++index) {
        const engine::ClipEvent& event = (*input)[index];
        engine::ClipEvent output{event.time,        event.beatTime,
                                 event.startPosition, engine::BeatTime(),
                                 engine::BeatTime(),  engine::BeatTime(),
                                 nullptr,             engine::ClipEvent::getDefaultAuxiliary(),
                                 event.kind,          0,
                                 false,               false,
                                 false};
        // A launch falls through to the stop case, so both carry the fade, but a stop keeps the
        // null target. Kinds without a case reach continue and skip the write below the switch.
        switch (event.kind) {
        case engine::ClipEvent::LAUNCH_CLIP:
            output.target = event.target;
            [[fallthrough]];
        case engine::ClipEvent::STOP_CLIP:
            output.fadeOffset = event.fadeOffset;
            output.fadeLength = event.fadeLength;
            break;
        case engine::ClipEvent::START_ARRANGEMENT:
            output.target = mArrangementTimeline;
            output.isArrangement = true;
            break;
        case engine::ClipEvent::STOP_ARRANGEMENT:
        case engine::ClipEvent::LOCATE_ARRANGEMENT:
            output.isArrangement = true;
            break;
        default:
            continue;
        }
        write(output);
    }
}

} // namespace kst::core
