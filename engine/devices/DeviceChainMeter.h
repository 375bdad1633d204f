// engine/devices/DeviceChainMeter.h — the meter a device chain keeps at its input and a device at its output: it
// owns a VU meter and a note-trigger LED, and its node holds the nodes of both, made through their own classes'
// node factories when the meter's node is made. Atoms set after that change only the document: the node keeps
// the atoms' nodes it was built with, and those atoms stay alive here for as long as the meter lives.
//
// Document thread only.
#pragma once

#include "engine/model/core/DeviceChainMeterBase.h"
#include "engine/model/core/HeldNodeObject.h"

namespace kst::core {

class DeviceChainMeter : public DeviceChainMeterBase {
public:
    using DeviceChainMeterBase::DeviceChainMeterBase;

    /// A DeviceChainMeterNode holding the nodes of the current VU meter and note-trigger LED, each made on first
    /// use; an atom that is missing or makes no node leaves its place empty.
    EngineObjectNode* instantiateNode() override;

private:
    HeldNodeObject mNodeVuMeter;
    HeldNodeObject mNodeNoteTriggerLed;
};

} // namespace kst::core
