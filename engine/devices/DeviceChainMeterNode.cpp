/*
 * Drives two optional inner nodes as one component: initialize, start, stop and process are passed
 * on to whichever of the two exist. The owner calls measure to wire them to their signals. Whether
 * this node runs depends on what the inner ones chose, so their choices have to be renewed before
 * its own.
 */
#include "engine/devices/DeviceChainMeterNode.h"

#include <utility>

namespace kst::core {

DeviceChainMeterNode::DeviceChainMeterNode(EngineObjectInterface* object, EngineObjectNode* vuMeterNode,
                                           EngineObjectNode* noteLedNode)
    : ComponentNode(object), mVuMeterNode(vuMeterNode), mNoteLedNode(noteLedNode)
{
    for (EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        hold(held);
    }
}

DeviceChainMeterNode::~DeviceChainMeterNode()
{
    deleteHeldNode(mVuMeterNode);
    deleteHeldNode(mNoteLedNode);
}

void DeviceChainMeterNode::measure(const engine::Outport* audio, const engine::Outport* notes)
{
    for (auto [held, measured] : {std::pair{mVuMeterNode, audio}, std::pair{mNoteLedNode, notes}}) {
        // Only a component node has an input to connect; a node of another class is run as it is.
        if (ComponentNode* component = held != nullptr ? held->asComponentNode() : nullptr) {
            component->connectInport(0, measured);
            component->refreshProcessFunc();
        }
    }
    // Comes last because chooseProcessFunc reads the choices renewed in the loop; done earlier, it
    // would decide on the old ones.
    refreshProcessFunc();
}

void DeviceChainMeterNode::initialize()
{
    ComponentNode::initialize();
    for (EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        if (held != nullptr) {
            held->initialize();
        }
    }
}

void DeviceChainMeterNode::start()
{
    ComponentNode::start();
    for (EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        // A held node that is already started is left as it is, so it isn't started twice.
        if (held != nullptr && !held->isStarted()) {
            held->start();
        }
    }
}

void DeviceChainMeterNode::stop()
{
    for (EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        if (held != nullptr) {
            held->stop();
        }
    }
    ComponentNode::stop();
}

engine::ProcessableAndProcessFunc DeviceChainMeterNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    for (const EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        // One active node is enough: with no VU meter node and an LED that has a function, process
        // is chosen.
        if (held != nullptr && !held->getProcessFunc().isNull()) {
            return engine::ProcessableAndProcessFunc::of(this, &DeviceChainMeterNode::process);
        }
    }
    return {};
}

void DeviceChainMeterNode::process(const engine::Context* context)
{
    for (const EngineObjectNode* held : {mVuMeterNode, mNoteLedNode}) {
        if (held != nullptr) {
            held->runIfChosen(context);
        }
    }
}

} // namespace kst::core
