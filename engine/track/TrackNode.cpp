#include "engine/track/TrackNode.h"

namespace kst::core {

namespace {

constexpr std::uint32_t OUTPUT_CHANNELS = 2;

} // namespace

TrackNode::TrackNode(EngineObject& object) : TrackOrTrackGroupNode(object)
{
    mOutput.setNext(engine::AudioOutport::getSilentOutport(OUTPUT_CHANNELS));
}

void TrackNode::processRecording(const engine::Context*) {}

void TrackNode::setParentIsActive(bool parentActive)
{
    TrackOrTrackGroupNode::setParentIsActive(parentActive);
    updateProcessFunc(this);
}

engine::Outport* TrackNode::getOutport(std::uint32_t)
{
    return &mOutput;
}

engine::ProcessableAndProcessFunc TrackNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!isActive() || !isParentActive()) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &TrackNode::process);
}

void TrackNode::process(const engine::Context*) {}

// The track's own lists (devices, sends) come with its mixer; until then nothing may edit them.
} // namespace kst::core
