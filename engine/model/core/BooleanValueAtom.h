// engine/model/core/BooleanValueAtom.h — a value atom whose value is a switch: mutes, enables, retriggers.
#pragma once

#include "engine/model/core/BooleanValueAtomBase.h"

#include <cstdint>

namespace kst::core {

class BooleanValueAtom : public BooleanValueAtomBase {
public:
    using BooleanValueAtomBase::BooleanValueAtomBase;

    /// Stores a value that differs, then sends it to the node, also when unchanged.
    void setValue(bool value) override;
    /// The played value and the engine's value go to the front end; the engine's is stored too.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// The processor of every voice, once the value nodes' module installed it; none for the special switches.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// Whether modulation turns the value on at the faintest push (a device's on switch) rather than half way.
    virtual bool isDeviceEnabledSwitch() const { return false; }
};

} // namespace kst::core
