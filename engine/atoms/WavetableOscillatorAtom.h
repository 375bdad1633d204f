// engine/atoms/WavetableOscillatorAtom.h — the record of the wavetable oscillator atom. Its engine wavetable reaches
// the processors as a playback table (message 0), sent again on every store of the wavetable, the phase mode and
// the unison phase spread, since the table is built for those two; the unison model, the switch of frame
// interpolation, the phase mode and the phase spread go as the messages the schema sends on every store from the
// front end. New processors start with the atom's values and table.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/WavetableOscillatorAtomBase.h"

namespace kst::common_atoms {

class WavetableOscillatorAtom final : public WavetableOscillatorAtomBase {
public:
    using WavetableOscillatorAtomBase::WavetableOscillatorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's settings and its table.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

    /// Replaces a wavetable that differs; then, changed or not, sends the table.
    void setEngineWavetable(orrery::core::ModelObject* value) override;
    /// Store the value, then send the table built for it.
    void setPhaseMode(const orrery::core::EnumValue* value) override;
    void setEnableUnisonPhaseSpread(bool value) override;

    /// Message 0 with the table of the engine wavetable for the phase mode and spread: null without a wavetable
    /// or without data.
    void sendWavetableToEngine();
};

} // namespace kst::common_atoms
