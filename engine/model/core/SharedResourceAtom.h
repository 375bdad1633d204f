// engine/model/core/SharedResourceAtom.h — an atom that owns a resource which other atoms of its device use (the
// buffer a buffer writer fills for its readers). The class supplies an inert processor, so that a subclass that
// has not brought its own still gets a node that runs.
#pragma once

#include "engine/model/core/SharedResourceAtomBase.h"

namespace kst::core {

class SharedResourceAtom : public SharedResourceAtomBase {
public:
    using SharedResourceAtomBase::SharedResourceAtomBase;

    /// The one creator of SharedResourceAtomProcessor.
    const engine::ProcessorCreatorSingletonBase* getProcessorCreator() const override;
};

} // namespace kst::core
