#include "engine/process/DocumentStateNode.h"

namespace kst::core {

DocumentStateNode::DocumentStateNode(EngineObjectInterface* object, EngineObjectNode* timelinesNode)
    : EngineObjectNode(object), mTimelinesNode(timelinesNode)
{
    if (mTimelinesNode != nullptr) {
        mTimelinesNode->setOwner(this);
        holdNode(mTimelinesNode);
    }
}

DocumentStateNode::~DocumentStateNode()
{
    deleteHeldNode(mTimelinesNode);
}

} // namespace kst::core
