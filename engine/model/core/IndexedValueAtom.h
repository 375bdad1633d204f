// engine/model/core/IndexedValueAtom.h — a value atom that chooses one item of its value type's list; the value
// is the chosen item's id. The node knows items by their place in the list, which needs the value type's items:
// until they exist, a value from the front end is only stored.
#pragma once

#include "engine/model/core/IndexedValueAtomBase.h"

namespace kst::core {

class IndexedValueAtom : public IndexedValueAtomBase {
public:
    using IndexedValueAtomBase::IndexedValueAtomBase;

    /// The front end changed the value type's items; logged, as nothing can send them yet.
    void invalidateValueType() override;
};

} // namespace kst::core
