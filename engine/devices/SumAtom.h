// engine/devices/SumAtom.h — the atom that adds the signals at its inports into one output (SumProcessor). How
// many inports it has is its port list's business; its "inputs" member is the front end's and stays stored only.
#pragma once

#include "engine/model/core/SumAtomBase.h"

namespace kst::core {

class SumAtom : public SumAtomBase {
public:
    using SumAtomBase::SumAtomBase;

    /// The one creator of SumProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core
