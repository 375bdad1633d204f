// engine/devices/DeviceOutputCollectorAtom.h — the atom that gathers what a device's graph sends to one of the
// device's outputs (named by "destination_ID"): it runs no processor of its own; its node holds the node of the
// sum atom it owns, which does the adding.
//
// The collector's node learns its sum atom's node once, when it is made. A sum atom replaced after that stays
// alive, held here, for as long as the collector lives: its node is still the one the collector's node holds and
// deletes, and the atom must not queue that node's deletion while the holder may still run it.
#pragma once

#include "engine/model/core/DeviceOutputCollectorAtomBase.h"
#include "engine/model/core/HeldNodeObject.h"

namespace kst::core {

class DeviceOutputCollectorAtom : public DeviceOutputCollectorAtomBase {
public:
    using DeviceOutputCollectorAtomBase::DeviceOutputCollectorAtomBase;

    /// A DeviceOutputCollectorNode holding the node of the current sum atom (made on first use), or none
    /// without a sum atom.
    EngineObjectNode* instantiateNode() override;
    bool needsProcessors() const override { return false; }

private:
    /// The sum atom whose node the collector's node holds.
    HeldNodeObject mNodeSumAtom;
};

} // namespace kst::core
