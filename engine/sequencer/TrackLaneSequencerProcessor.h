// engine/sequencer/TrackLaneSequencerProcessor.h — passes on, of the track sequencer's clip events, those that
// concern playback on a lane: a clip's launch and stop, and the arrangement's start, stop and locate. An arrangement
// start names the lane's arrangement timeline as its target; everything else, which the clip sequencer does not play
// from, is dropped.
//
// Audio thread, inside the track's processing; built on the document thread, where the owner sets the timeline.
#pragma once

#include "engine/sequencer/SequencerProcessor.h"

#include "engine/graph/Inport.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::core {

class alignas(64) TrackLaneSequencerProcessor final : public ClipEventSequencerProcessor {
public:
    /// Throws std::bad_alloc.
    explicit TrackLaneSequencerProcessor(const engine::ProcessorPortLayout& layout);

    std::uint32_t getNumInports() const override { return 1; }
    engine::Inport* getInport(std::uint32_t index) override { return index == 0 ? &mInport : nullptr; }
    /// Without the track sequencer's events the lane plays nothing.
    bool isInportOptional(std::uint32_t index) const override { return index == 0; }
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void processf(const engine::Context* context);

    /// The node of the lane's arrangement timeline, which arrangement starts name; not owned, null for none.
    void setArrangementTimelineNode(engine::Processable* timeline) noexcept { mArrangementTimeline = timeline; }

private:
    engine::EventInport mInport;
    engine::Processable* mArrangementTimeline = nullptr;
};

} // namespace kst::core
