/*
 * Carries the document's transport settings and commands to the transport node and turns the
 * node's reports back into attributes and operations. A store hook first lets the base class keep
 * the value, then sends it on; beat values go only when beat time can represent them. The request
 * methods post messages without a payload, and those that change the sync source also bring the
 * Link component into line. Reports arrive through handleNodeMessage, so the stored state follows
 * what the audio side did and not only what was asked for.
 */
#include "engine/transport/Transport.h"

#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/TransportNodes.h"
#include "engine/transport/internal/TransportSteps.h"

#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"

namespace kst::core {

EngineObjectNode* Transport::instantiateNode()
{
    return new TransportNode(this, mIsPreviewTransport);
}

void Transport::setPlaybackStartTime(double value)
{
    TransportBase::setPlaybackStartTime(value);
    if (const auto start = engine::BeatTime::fromBeatsChecked(value)) {
        // The send is skipped when there is no node; a node made later starts from the stored
        // values instead.
        sendToNodeIfAny(*this, TransportNode::PLAYBACK_START_TIME_MESSAGE,
                        [&](engine::Arguments& arguments) { arguments.addBeatTime(*start); });
    }
}

void Transport::setPlaybackStopAfterDuration(double value)
{
    TransportBase::setPlaybackStopAfterDuration(value);
    if (engine::BeatTime::fromBeatsChecked(value)) {
        sendToNodeIfAny(*this, TransportNode::STOP_AFTER_DURATION_MESSAGE,
                        [&](engine::Arguments& arguments) { arguments.addDouble(value); });
    }
}

void Transport::setIsPlaying(bool value)
{
    TransportBase::setIsPlaying(value);
    // The document's own transport sends nothing here, so storing true does not start it; only a
    // preview node obeys the value directly.
    if (mIsPreviewTransport) {
        sendToNodeIfAny(*this, TransportNode::IS_PLAYING_MESSAGE,
                        [&](engine::Arguments& arguments) { arguments.addBool(value); });
    }
}

void Transport::setQueuedArrangerLaunchPosition(double value)
{
    TransportBase::setQueuedArrangerLaunchPosition(value);
    if (engine::BeatTime::fromBeatsChecked(value)) {
        sendToNodeIfAny(*this, TransportNode::QUEUED_LAUNCH_POSITION_MESSAGE, [&](engine::Arguments& arguments) {
            arguments.addDouble(value);
            // The switch is read at the moment of sending, so it has to be stored before the
            // position it should apply to.
            arguments.addBool(getQueuedArrangerLaunchPositionIsQuantized());
        });
    }
}

void Transport::setTempoMap(const std::vector<double>& value)
{
    TransportBase::setTempoMap(value);
    // Checked before the copy is allocated, so that without a node no record is made that nobody
    // would take over.
    if (getNode() != nullptr) {
        // The copy is the record's: it goes with the record, delivered or dropped.
        sendMessageToNode(getNode(), TransportNode::TEMPO_MAP_MESSAGE,
                          new TransportNode::TempoMapMessage(value.data(), value.size()));
    }
}

void Transport::requestTransportStart()
{
    // With a live device the answer comes from the device, possibly later; without one the front
    // end is told within this same call.
    if (preferences::AudioHostApiIoDevice* device = transport_steps::liveDevice()) {
        device->requestTransportStart(*this);
    } else {
        transportStarting();
    }
}

void Transport::transportStarting()
{
    TransportBase::transportStarting();
}

void Transport::transportReadyToStart()
{
    sendMessageToNode(getNode(), TransportNode::READY_TO_START_MESSAGE, nullptr);
}

void Transport::requestTransportStop()
{
    sendMessageToNode(getNode(), TransportNode::STOP_REQUEST_MESSAGE, nullptr);
}

void Transport::requestSynchronizeToHost()
{
    sendMessageToNode(getNode(), TransportNode::SYNC_TO_HOST_MESSAGE, nullptr);
    shutDownLink();
}

void Transport::requestSynchronizeToMidiClockBeat()
{
    sendMessageToNode(getNode(), TransportNode::SYNC_TO_MIDI_CLOCK_MESSAGE, nullptr);
    shutDownLink();
}

void Transport::requestSynchronizeToAbletonLink()
{
    // The peer count is zeroed before the session is followed, so a count left from an earlier
    // session does not linger. The session starts from the tempo atom's value, or DEFAULT_TEMPO
    // when the tempo child is not a DecimalValueAtom.
    if (auto* link = dynamic_cast<AbletonLinkComponent*>(getAbletonLinkComponent())) {
        link->setNumPeersAndReport(0);
        auto* tempo = dynamic_cast<DecimalValueAtom*>(getTempo());
        link->followSession(tempo != nullptr ? tempo->getValue() : TransportNode::DEFAULT_TEMPO);
    }
    // Sent even without a Link component, and after the component has been told to follow its
    // session.
    sendMessageToNode(getNode(), TransportNode::SYNC_TO_LINK_MESSAGE, nullptr);
}

void Transport::shutDownLink()
{
    if (auto* link = dynamic_cast<AbletonLinkComponent*>(getAbletonLinkComponent())) {
        link->setNumPeersAndReport(0);
        link->leaveSession();
    }
}

void Transport::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Tests only that some argument is there, not its type; each case reads the type its message
    // is defined to carry.
    const bool hasValue = arguments != nullptr && arguments->getCount() > 0;
    switch (messageId) {
    case TransportNode::POSITION_MESSAGE:
        if (hasValue) {
            // Raw beat time goes back to beats by dividing by ONE_BEAT: a raw value of one and a
            // half times ONE_BEAT is stored as 1.5.
            setPlaybackStartTimeAndReport(static_cast<double>(arguments->getBeatTime(0).getRaw()) /
                                          engine::BeatTime::ONE_BEAT);
        }
        break;
    case TransportNode::STARTING_MESSAGE:
        transportStarting();
        break;
    case TransportNode::STARTED_MESSAGE:
        transportStarted();
        break;
    case TransportNode::STOPPED_MESSAGE:
        transportStopped();
        break;
    case TransportNode::RECORDING_CHANGED_MESSAGE:
        if (hasValue) {
            setRecordAndReport(arguments->getBool(0));
        }
        break;
    case TransportNode::WRITE_ARRANGER_AUTOMATION_CHANGED_MESSAGE:
        if (hasValue) {
            setWriteArrangerAutomationAndReport(arguments->getBool(0));
        }
        break;
    case TransportNode::JUMPED_TO_QUEUED_POSITION_MESSAGE:
        engineJumpedToQueuedPosition();
        break;
    default:
        handleUnknownNodeMessage(messageId, arguments);
        break;
    }
}

} // namespace kst::core
