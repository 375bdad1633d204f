#include "engine/routing/PortObservers.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/routing/RoutingRecords.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

namespace {

/// The node of the observed object, made on first use; null, with one line on the error stream, when there is
/// no outport to watch. An observer never observes another observer: its node is not made yet when the two
/// name each other, and making it here would never end.
EngineObjectNode* observedNodeOf(PortObserver& observer)
{
    const base::core::String name = base::core::String("Port observer ") +
                                    base::core::String::valueOf(observer.getObjectId()) + " observes nothing: ";
    orrery::core::ModelObject* observed = observer.getEngineObject();
    if (dynamic_cast<PortObserver*>(observed) != nullptr) {
        base::core::System::getErrorStream()->println(name + "it names another port observer");
        return nullptr;
    }
    EngineObjectNode* node = EngineObject::nodeOf(observed);
    if (PortObserverNode::hasOutport(node, observer.getPortIndex())) {
        return node;
    }
    base::core::System::getErrorStream()->println(name + "its object has no outport " +
                                                  base::core::String::valueOf(observer.getPortIndex()));
    return nullptr;
}

EngineObjectNode* newPortObserverNode(PortObserver& observer)
{
    return new PortObserverNode(&observer, observedNodeOf(observer), observer.getPortIndex(),
                                EngineObject::nodeOf(observer.getEngineSharedMemoryHelper()));
}

} // namespace

EngineObjectNode* EventPortObserver::instantiateNode()
{
    return newPortObserverNode(*this);
}

EngineObjectNode* DiscreteParameterPortObserver::instantiateNode()
{
    return newPortObserverNode(*this);
}

EngineObjectNode* AudioPortObserver::instantiateNode()
{
    return newPortObserverNode(*this);
}

void installRoutingRecords()
{
    EventPortObserverClass::installRecord<EventPortObserver>();
    DiscreteParameterPortObserverClass::installRecord<DiscreteParameterPortObserver>();
    AudioPortObserverClass::installRecord<AudioPortObserver>();
}

} // namespace kst::core
