// engine/sampling/SamplePlayerAtom.h — the record of the sample player atom: one SamplePlayerProcessor per voice of
// its device, made with the atom's "module_oversampling"; a change of it reaches them as message 0 (one bool,
// sent by the schema on every store from the front end).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/SamplePlayerAtomBase.h"

namespace kst::common_atoms {

class SamplePlayerAtom final : public SamplePlayerAtomBase {
public:
    using SamplePlayerAtomBase::SamplePlayerAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's "module_oversampling".
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

} // namespace kst::common_atoms
