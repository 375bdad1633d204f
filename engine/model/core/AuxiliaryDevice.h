// engine/model/core/AuxiliaryDevice.h — the base of modulators and modules: a small device with contents of its
// own, kept in an auxiliary device grid. Its node (made by the devices' domain) holds the node of the contents it
// had when the node was made, for the node's whole life; contents set later change only the document. It plays in
// one grid's "playback_auxiliary_devices" at a time, which it names (PlaysInOneList), and that grid's node holds
// the device's node only while the device plays there: a device that plays nowhere deletes its node itself, by
// its own delete record or, going with its grid, once the audio thread has let go of the grid's node.
//
// Document thread only.
#pragma once

#include "engine/model/core/AuxiliaryDeviceBase.h"
#include "engine/model/core/HeldNodeObject.h"
#include "engine/model/core/PlaybackList.h"

namespace kst::core {

class AuxiliaryDevice : public AuxiliaryDeviceBase, public PlaysInOneList {
public:
    using AuxiliaryDeviceBase::AuxiliaryDeviceBase;

    /// The generated store, then PlaysInOneList's: a move between grids changes the owner.
    void setOwnerReference(orrery::core::Relationship* ownerReference) override;

    /// The node of the current contents, made on first use, for the device's new node to hold; the contents stay
    /// alive with this device from now on. Null without contents.
    EngineObjectNode* takeContentsNode() { return mNodeContents.take(getDeviceContents()); }

protected:
    /// As an engine object's, and while released nodes are deleted (the grid going), also deletes a node that no
    /// list holds: nothing else would, and the audio thread has let go of it.
    bool prepareForDeletion() override;

    bool holdsNodeOf(const orrery::core::ModelObject& child) const override { return mNodeContents.holds(child); }

private:
    HeldNodeObject mNodeContents;
};

} // namespace kst::core
