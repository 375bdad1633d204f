// engine/model/core/DeviceEnabledValueAtom.h — a device's on switch: a boolean value atom whose node needs no
// per-voice processors, as no special switch does, and which alone among the switches turns on at the faintest
// modulation.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/DeviceEnabledValueAtomBase.h"

namespace kst::core {

class DeviceEnabledValueAtom : public DeviceEnabledValueAtomBase {
public:
    using DeviceEnabledValueAtomBase::DeviceEnabledValueAtomBase;

    bool needsProcessors() const override { return false; }
    bool isDeviceEnabledSwitch() const override { return true; }
};

} // namespace kst::core
