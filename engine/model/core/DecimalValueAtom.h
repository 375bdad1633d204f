// engine/model/core/DecimalValueAtom.h — a value atom whose value is a double: volumes, pans, tempos and the
// continuous device parameters.
#pragma once

#include "engine/model/core/DecimalValueAtomBase.h"

namespace kst::core {

class DecimalValueAtom : public DecimalValueAtomBase {
public:
    using DecimalValueAtomBase::DecimalValueAtomBase;

    /// Stores a value that differs (a NaN always does), then sends it to the node, also when unchanged.
    void setValue(double value) override;
};

} // namespace kst::core
