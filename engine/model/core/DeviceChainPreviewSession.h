// engine/model/core/DeviceChainPreviewSession.h — the base of a device chain's insert and hot-swap previews: it
// owns the previewed device and is a tree root, so that the value atoms below that device know they are
// previewed. It has no node of its own; it makes sure its device has one, which it attaches nowhere: the chain
// plays that node once it lists the device among its playback devices. A device released for a move keeps its
// node.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceChainPreviewSessionBase.h"

namespace kst::core {

class DeviceChainPreviewSession : public DeviceChainPreviewSessionBase {
public:
    using DeviceChainPreviewSessionBase::DeviceChainPreviewSessionBase;

    bool observesDescendants() const override { return true; }

    /// The generated store, then the new device's node, made and initialised when missing.
    void setPreviewPlaybackDevice(orrery::core::ModelObject* device) override;
};

} // namespace kst::core
