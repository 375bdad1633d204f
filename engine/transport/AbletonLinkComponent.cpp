#include "engine/transport/AbletonLinkComponent.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/transport/AbletonLinkComponentNode.h"
#include "engine/transport/LinkSession.h"
#include "engine/transport/Transport.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/OperationArgumentException.h"

#include "base/core/String.h"

#include <cmath>
#include <memory>
#include <utility>

namespace kst::core {

namespace {

/// Message 4's record: it owns the session the node lets go of, and destroys it when the document thread frees
/// the applied batch (or the record that was never delivered).
class LeaveSessionArguments final : public engine::Arguments {
public:
    explicit LeaveSessionArguments(LinkSession* session) noexcept : mSession(session) {}

private:
    std::unique_ptr<LinkSession> mSession;
};

} // namespace

AbletonLinkComponent::~AbletonLinkComponent() = default;

void AbletonLinkComponent::SessionDeleter::operator()(LinkSession* session) const noexcept
{
    delete session;
}

void AbletonLinkComponent::requestSetTempo(double tempo)
{
    if (!std::isfinite(tempo)) {
        using base::core::String;
        throw orrery::core::OperationArgumentException(
            String("The operation ") + String(AbletonLinkComponentClass::RequestSetTempoOperationDefinition::NAME) +
            String(" needs a finite tempo"));
    }
    sendToNodeIfAny(*this, SET_TEMPO_MESSAGE, [tempo](engine::Arguments& arguments) { arguments.addDouble(tempo); });
}

void AbletonLinkComponent::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    auto* transport = dynamic_cast<Transport*>(getOwner());
    switch (messageId) {
    case PEER_COUNT_MESSAGE:
        if (arguments != nullptr && arguments->getCount() > 0) {
            setNumPeersAndReport(arguments->getInt32(0));
        }
        break;
    case SESSION_STARTED_MESSAGE:
        if (transport != nullptr) {
            transport->requestTransportStart();
        }
        break;
    case SESSION_STOPPED_MESSAGE:
        if (transport != nullptr) {
            transport->requestTransportStop();
        }
        break;
    default:
        handleUnknownNodeMessage(messageId, arguments);
        break;
    }
}

bool AbletonLinkComponent::canReachNode()
{
    // Outside an action, or for a node whose deletion is queued (it may still run its steps until the audio
    // thread lets it go), a message is dropped at once: the node would never take a new session nor let go of
    // the one it uses, which therefore stays until this record goes, after the node's release.
    const NodeManager* manager = NodeManager::current();
    return getNode() != nullptr && manager != nullptr && !manager->isPendingDeletion(this);
}

void AbletonLinkComponent::followSession(double tempo)
{
    if (!canReachNode()) {
        return;
    }
    auto arguments = std::make_unique<engine::Arguments>();
    arguments->addDouble(tempo);
    if (dynamic_cast<AbletonLinkComponentNode*>(getNode()) != nullptr) {
        if (mSession == nullptr) {
            mSession.reset(new LinkSession(tempo));
        }
        mSession->enableStartStopSync(getUseStarStopSync());
        mSession->enable(true);
        arguments->addEngineObject(mSession.get());
    }
    sendMessageToNode(getNode(), FOLLOW_SESSION_MESSAGE, arguments.release());
}

void AbletonLinkComponent::leaveSession()
{
    if (getNode() == nullptr) {
        mSession.reset();
        return;
    }
    if (!canReachNode()) {
        return;
    }
    // Sent even without a session: the node returns to idle either way.
    sendMessageToNode(getNode(), LEAVE_SESSION_MESSAGE, new LeaveSessionArguments(mSession.release()));
}

} // namespace kst::core
