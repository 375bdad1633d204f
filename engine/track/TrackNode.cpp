#include "engine/track/TrackNode.h"

#include "engine/track/Track.h"
#include "engine/track/TrackFeedbackNode.h"

#include "engine/mixer/TrackMixerModuleNode.h"

#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"

#include "engine/control/ValueNodeSetUp.h"

#include "engine/node/DocumentNodeServices.h"

#include "engine/dsp/AudioBuffer.h"

#include <cmath>
#include <cstdlib>

namespace kst::core {

namespace {

constexpr std::uint32_t OUTPUT_CHANNELS = 2;

/// Whether some sample of the buffer exceeds silence in magnitude; a constant buffer holds one value a channel.
bool carriesAudio(const engine::AudioBuffer* buffer, std::uint32_t frames) noexcept
{
    if (buffer == nullptr) {
        return false;
    }
    const std::int32_t channels = buffer->getChannelCount();
    const std::int32_t stride = buffer->getStride();
    const std::uint32_t samples =
        stride == 0 ? static_cast<std::uint32_t>(channels) : frames * static_cast<std::uint32_t>(stride);
    const float* data = buffer->getSamples();
    for (std::uint32_t i = 0; i < samples; ++i) {
        if (std::fabs(data[i]) > TrackNode::SILENCE) {
            return true;
        }
    }
    return false;
}

template <typename Node>
Node* heldNodeOf(orrery::core::ModelObject* object)
{
    return dynamic_cast<Node*>(EngineObject::nodeOf(object));
}

void point(SelectableAudioSourceNode* source, engine::Outport* outport)
{
    if (source != nullptr) {
        source->setAudioOutport(static_cast<const engine::AudioOutport*>(outport));
    }
}

} // namespace

// Each track draws its own stream, so that one track's picks do not depend on how often another picks.
TrackNode::TrackNode(EngineObject& object)
    : TrackOrTrackGroupNode(object), mRandom(static_cast<base::core::MersenneTwister::result_type>(std::rand()))
{
    mOutput.setNext(engine::AudioOutport::getSilentOutport(OUTPUT_CHANNELS));
}

TrackNode::~TrackNode()
{
    for (EngineObjectNode* held : std::initializer_list<EngineObjectNode*>{
             mMixer, mFeedback, mInputSummation, mPreFaderSource, mPostFaderSource, mDelayedPostFaderSource}) {
        deleteHeldNode(held);
    }
}

void TrackNode::refresh()
{
    TrackOrTrackGroupNode::refresh();
    auto* track = dynamic_cast<Track*>(&getObject()->getModelObject());
    if (track == nullptr || mMixer != nullptr) {
        return;
    }
    mFeedback = dynamic_cast<TrackFeedbackNode*>(track->takeFeedbackNode());
    mPreFaderSource = heldNodeOf<SelectableAudioSourceNode>(track->getPreFaderSource());
    mPostFaderSource = heldNodeOf<SelectableAudioSourceNode>(track->getPostFaderSource());
    mDelayedPostFaderSource = heldNodeOf<SelectableAudioSourceNode>(track->getPostFaderSourceWithDelay());

    mMixer = dynamic_cast<TrackMixerModuleNode*>(EngineObject::initializedNodeOf(track->getMixer()));
    if (mMixer != nullptr) {
        mMixer->setOwner(this);
        mOutput.setNext(mMixer->getOutport(MixerModuleNode::DELAYED_OUTPORT));
        point(mPostFaderSource, mMixer->getOutport(MixerModuleNode::UNDELAYED_OUTPORT));
        point(mDelayedPostFaderSource, mMixer->getOutport(MixerModuleNode::DELAYED_OUTPORT));
    }
    if (mFeedback != nullptr) {
        mFeedback->setOwner(this);
    }
}

void TrackNode::initialize()
{
    TrackOrTrackGroupNode::initialize();
    auto* track = dynamic_cast<Track*>(&getObject()->getModelObject());
    if (track == nullptr || mInputSummation != nullptr) {
        return;
    }
    mInputSummation = dynamic_cast<AudioDestinationNode*>(track->takeInputSummationNode());
    if (mInputSummation != nullptr) {
        mInputSummation->setOwner(this);
        if (mMixer != nullptr) {
            mMixer->connectInport(MixerModuleNode::INPUT_INPORT, &mInputSummation->getOutput());
        }
        point(mPreFaderSource, &mInputSummation->getOutput());
    }
    if (mFeedback != nullptr) {
        mFeedback->refreshProcessFunc();
    }
}

void TrackNode::setDocumentNode(KestrelDocumentNode* documentNode)
{
    mDocumentNode = documentNode;
    if (mMixer == nullptr) {
        return;
    }
    // The root node shows its services to the nodes below it; a track not yet placed below it finds none.
    DocumentNodeServices* services = documentNode != nullptr ? findDocumentNodeServices(this) : nullptr;
    mMixer->connectMuteExpression(services != nullptr ? services->getSoloAsCueProcessable() : nullptr);
}

void TrackNode::processRecording(const engine::Context*) {}

void TrackNode::setParentIsActive(bool parentActive)
{
    TrackOrTrackGroupNode::setParentIsActive(parentActive);
    updateProcessFunc(this);
}

engine::Outport* TrackNode::getOutport(std::uint32_t index)
{
    switch (index) {
    case MixerModuleNode::DELAYED_OUTPORT: return &mOutput;
    case MixerModuleNode::UNDELAYED_OUTPORT:
    case MixerModuleNode::MUTE_STATE_OUTPORT: return mMixer != nullptr ? mMixer->getOutport(index) : &mOutput;
    default: return nullptr;
    }
}

engine::ProcessableAndProcessFunc TrackNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    if (!isActive() || !isParentActive()) {
        return {};
    }
    return engine::ProcessableAndProcessFunc::of(this, &TrackNode::process);
}

void TrackNode::process(const engine::Context* context)
{
    bool audio = false;
    if (mInputSummation != nullptr) {
        mInputSummation->runIfChosen(context);
        audio = carriesAudio(mInputSummation->getOutputBuffer(), context->blockFrames);
    }
    if (mMixer != nullptr) {
        mMixer->setActive(audio);
        mMixer->runIfChosen(context);
    }
    if (mFeedback != nullptr) {
        mFeedback->runIfChosen(context);
    }
}

} // namespace kst::core
