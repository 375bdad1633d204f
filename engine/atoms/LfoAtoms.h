// engine/atoms/LfoAtoms.h — the records of the low-frequency oscillator atoms. The LFO's range and alignment delay
// reach its processors as the messages the schema sends on every store from the front end; its processors start
// with the atom's values. The two-output and triangle LFOs take everything through their ports; "num_phases" is
// the document's alone.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/LfoAtomBase.h"
#include "engine/model/common_atoms/MultiphaseLfoAtomBase.h"
#include "engine/model/common_atoms/TriangleLfoAtomBase.h"

namespace kst::common_atoms {

/// Seven shapes, retriggered, free or synced to the transport (LfoAtomProcessor).
class LfoAtom final : public LfoAtomBase {
public:
    using LfoAtomBase::LfoAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
    /// The processors with the atom's range and alignment delay.
    core::ProcessorList* createProcessors(const core::ProcessorDescription& description) override;
};

/// Two outputs half a cycle, or any offset, apart (MultiphaseLfoAtomProcessor).
class MultiphaseLfoAtom final : public MultiphaseLfoAtomBase {
public:
    using MultiphaseLfoAtomBase::MultiphaseLfoAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

/// A plain triangle (TriangleLfoProcessor).
class TriangleLfoAtom final : public TriangleLfoAtomBase {
public:
    using TriangleLfoAtomBase::TriangleLfoAtomBase;

    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::common_atoms
