// engine/atoms/PartialOscillatorAtom.h — the record of the spectral wavetable oscillator atom. Its engine wavetable
// reaches the processors as the wavetable's partials for the atom's partial count (message 0), sent on every store
// of the wavetable and of the count, the count's ordinal following in the same batch (message 2) so that no voice
// runs the data of one count with the kernels of another; the other switches go as the messages the schema sends
// on every store from the front end. New processors read the atom's values and data when they are made.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/SpectralWavetableOscillatorAtomBase.h"

namespace kst::common_atoms {

class SpectralWavetableOscillatorAtom final : public SpectralWavetableOscillatorAtomBase {
public:
    using SpectralWavetableOscillatorAtomBase::SpectralWavetableOscillatorAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's settings and the partials of its wavetable.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

    /// Replaces a wavetable that differs; then, changed or not, sends its partials.
    void setEngineWavetable(orrery::core::ModelObject* value) override;
    /// Stores the count, then sends the partials for it; the schema's message of the ordinal follows.
    void setNumOscillators(const orrery::core::EnumValue* value) override;

    /// Message 0 with the partials of the engine wavetable for 16 << ordinal partials: null without a wavetable.
    void sendSpectralDataToEngine();
};

} // namespace kst::common_atoms
