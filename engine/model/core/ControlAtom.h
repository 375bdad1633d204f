// engine/model/core/ControlAtom.h — an atom whose value steers other atoms; nothing of its own yet.
#pragma once

#include "engine/model/core/ControlAtomBase.h"

namespace kst::core {

class ControlAtom : public ControlAtomBase {
public:
    using ControlAtomBase::ControlAtomBase;
};

} // namespace kst::core
