// engine/atoms/WavetableProviderAtom.h — the record of the wavetable provider atom: its engine wavetable's data
// goes to the processors as message 0 on every store of the wavetable, changed or not; new processors start with
// the data the wavetable holds then.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/WavetableProviderAtomBase.h"

namespace kst::common_atoms {

class WavetableProviderAtom final : public WavetableProviderAtomBase {
public:
    using WavetableProviderAtomBase::WavetableProviderAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the wavetable's data.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;

    /// Replaces a wavetable that differs; then, changed or not, sends its data (null for none).
    void setEngineWavetable(orrery::core::ModelObject* value) override;
};

} // namespace kst::common_atoms
