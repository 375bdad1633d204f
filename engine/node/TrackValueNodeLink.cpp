/*
 * Keeps the list of waiting nodes and each node's pointer back to this object in step: joining,
 * leaving, handing over and destruction each change both sides, so neither is left pointing at
 * something gone.
 */
#include "engine/node/TrackValueNodeLink.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include <algorithm>
#include <memory>

namespace kst::core {

TrackValueNodeLink::~TrackValueNodeLink()
{
    for (ValueAtomNode* node : mPendingValueAtomNodes) {
        node->setWaitingTrack(nullptr);
    }
}

void TrackValueNodeLink::addPendingValueAtomNode(ValueAtomNode& node)
{
    node.stopWaitingForTrackNode();
    mPendingValueAtomNodes.push_back(&node);
    node.setWaitingTrack(this);
}

void TrackValueNodeLink::removePendingValueAtomNode(const ValueAtomNode& node) noexcept
{
    const auto found = std::find(mPendingValueAtomNodes.begin(), mPendingValueAtomNodes.end(), &node);
    if (found != mPendingValueAtomNodes.end()) {
        (*found)->setWaitingTrack(nullptr);
        mPendingValueAtomNodes.erase(found);
    }
}

void TrackValueNodeLink::handTrackNodeToWaiting(EngineObjectNode* trackNode)
{
    // The list is emptied before any message goes out, so a node that joins or leaves during its
    // handling changes the member, not the vector being walked.
    std::vector<ValueAtomNode*> waiting;
    waiting.swap(mPendingValueAtomNodes);
    for (ValueAtomNode* node : waiting) {
        node->setWaitingTrack(nullptr);
        auto arguments = std::make_unique<engine::Arguments>();
        arguments->addEngineObject(trackNode);
        // The queued path gives the record up with release(); the direct path only lends it, and
        // the unique_ptr frees it.
        if (NodeManager::current() != nullptr) {
            NodeManager::sendToCurrent(node, ValueAtomNode::TRACK_NODE_MESSAGE, arguments.release());
        } else {
            node->handleMessage(ValueAtomNode::TRACK_NODE_MESSAGE, arguments.get());
        }
    }
}

} // namespace kst::core
