#include "engine/track/TrackNode.h"

#include <cstdlib>

namespace kst::core {

namespace {

constexpr std::uint32_t OUTPUT_CHANNELS = 2;

} // namespace

// Each track draws its own stream, so that one track's picks do not depend on how often another picks.
TrackNode::TrackNode(EngineObject& object)
    : TrackOrTrackGroupNode(object), mRandom(static_cast<base::core::MersenneTwister::result_type>(std::rand()))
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
