#include "engine/routing/PortObservers.h"
#include "engine/routing/PortObserverNodes.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/routing/RoutingRecords.h"

#include "engine/model/core/EngineSharedMemoryHelper.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

namespace {

/// The node the observed object has; null, with one line on the error stream, when there is no outport to watch.
/// A node is not made here: one made for the observer alone would stand in no list, and would outlive its object
/// when the observer goes last.
EngineObjectNode* observedNodeOf(PortObserver& observer)
{
    auto* observed = dynamic_cast<EngineObject*>(observer.getEngineObject());
    EngineObjectNode* node = observed != nullptr ? observed->getNode() : nullptr;
    if (PortObserverNode::hasOutport(node, observer.getPortIndex())) {
        return node;
    }
    base::core::System::getErrorStream()->println(
        base::core::String("Port observer ") + base::core::String::valueOf(observer.getObjectId()) +
        (node == nullptr ? base::core::String(" observes nothing: its object has no node")
                         : base::core::String(" observes nothing: its object has no outport ") +
                               base::core::String::valueOf(observer.getPortIndex())));
    return nullptr;
}

/// The observer's node of kind Node; the helper's record resolved for the bytes Node writes before its node is
/// made, so that no write passes the record's chunk.
template <class Node>
EngineObjectNode* newPortObserverNode(PortObserver& observer)
{
    orrery::core::ModelObject* helper = observer.getEngineSharedMemoryHelper();
    if (auto* sharedMemory = dynamic_cast<EngineSharedMemoryHelper*>(helper)) {
        sharedMemory->setRecordSize(Node::RECORD_BYTES);
    }
    return new Node(&observer, observedNodeOf(observer), observer.getPortIndex(), EngineObject::nodeOf(helper));
}

} // namespace

EngineObjectNode* EventPortObserver::instantiateNode()
{
    return newPortObserverNode<EventPortObserverNode>(*this);
}

EngineObjectNode* DiscreteParameterPortObserver::instantiateNode()
{
    return newPortObserverNode<DiscreteParameterPortObserverNode>(*this);
}

EngineObjectNode* AudioPortObserver::instantiateNode()
{
    return newPortObserverNode<AudioPortObserverNode>(*this);
}

void installRoutingRecords()
{
    EventPortObserverClass::installRecord<EventPortObserver>();
    DiscreteParameterPortObserverClass::installRecord<DiscreteParameterPortObserver>();
    AudioPortObserverClass::installRecord<AudioPortObserver>();
}

} // namespace kst::core
