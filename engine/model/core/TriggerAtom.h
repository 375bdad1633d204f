// engine/model/core/TriggerAtom.h — an atom the front end fires by flipping its toggle: every flip from the front
// end fires the trigger once, whatever the new value, so the stored value only records the last state.
#pragma once

#include "engine/model/core/TriggerAtomBase.h"

#include <cstdint>

namespace kst::core {

class TriggerAtom : public TriggerAtomBase {
public:
    /// Fires the trigger; no arguments.
    static constexpr std::uint32_t FIRE_MESSAGE = 0;

    using TriggerAtomBase::TriggerAtomBase;

    /// Stores a value that differs; then an atom with a node fires, also for an unchanged value.
    void setTriggerToggle(bool value) override;
    /// Every voice runs a TriggerProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core
