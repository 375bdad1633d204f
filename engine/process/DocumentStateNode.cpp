/*
 * Keeps the shared onset timelines' node held from construction until the destructor hands it back
 * for deletion.
 */
#include "engine/process/DocumentStateNode.h"

namespace kst::core {

DocumentStateNode::DocumentStateNode(EngineObjectInterface* object, EngineObjectNode* timelinesNode)
    : EngineObjectNode(object), mTimelinesNode(timelinesNode)
{
    hold(mTimelinesNode);
}

DocumentStateNode::~DocumentStateNode()
{
    deleteHeldNode(mTimelinesNode);
}

} // namespace kst::core
