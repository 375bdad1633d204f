#include "engine/devices/AuxiliaryDeviceNodes.h"

#include "engine/model/core/AuxiliaryDeviceGrid.h"

namespace kst::core {

AuxiliaryDeviceNode::AuxiliaryDeviceNode(EngineObjectInterface* object, EngineObjectNode* contentsNode)
    : ComponentNode(object), mContentsNode(contentsNode)
{
    hold(mContentsNode);
}

AuxiliaryDeviceNode::~AuxiliaryDeviceNode()
{
    deleteHeldNode(mContentsNode);
}

void AuxiliaryDeviceNode::initialize()
{
    ComponentNode::initialize();
    if (mContentsNode != nullptr) {
        mContentsNode->initialize();
    }
}

AuxiliaryDeviceGridNode::AuxiliaryDeviceGridNode(EngineObjectInterface* object) : ComponentNodeWithChildren(object)
{
    // The grid refuses a device past this room, so list 0 never grows on the audio thread.
    mPlayback.reserve(AuxiliaryDeviceGrid::MAX_PLAYBACK_AUXILIARY_DEVICES);
}

const NodeChildContainerBase* AuxiliaryDeviceGridNode::getChildContainer(std::uint32_t childList) const
{
    return childList == PLAYBACK_LIST ? &mPlayback : nullptr;
}

void AuxiliaryDeviceGridNode::refresh()
{
    ComponentNodeWithChildren::refresh();
    const auto* grid =
        getObject() != nullptr ? dynamic_cast<const AuxiliaryDeviceGrid*>(&getObject()->getModelObject()) : nullptr;
    if (grid == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < grid->getPlaybackAuxiliaryDevicesCount(); ++index) {
        EngineObjectNode* device = EngineObject::nodeOf(grid->getPlaybackAuxiliaryDevicesItem(index));
        // A node another list holds already stays there: two owners would delete it twice.
        if (device != nullptr && device->getOwnerNode() == nullptr) {
            addChildNode(PLAYBACK_LIST, device, mPlayback.size());
        }
    }
}

void AuxiliaryDeviceGridNode::initialize()
{
    ComponentNodeWithChildren::initialize();
    // The whole device, not its contents alone: one the grid's refresh took from the model was never initialised,
    // and the device takes its settings node there.
    for (EngineObjectNode* child : mPlayback) {
        if (auto* device = dynamic_cast<AuxiliaryDeviceNode*>(child)) {
            device->initialize();
        }
    }
}

void AuxiliaryDeviceGridNode::doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList == PLAYBACK_LIST) {
        mPlayback.insert(child, index);
    }
}

void AuxiliaryDeviceGridNode::doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (childList == PLAYBACK_LIST) {
        mPlayback.remove(child, index);
    }
}

void AuxiliaryDeviceGridNode::doClearChildNodes(std::uint32_t childList)
{
    if (childList == PLAYBACK_LIST) {
        mPlayback.clear();
    }
}

} // namespace kst::core
