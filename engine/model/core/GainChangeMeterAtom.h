// engine/model/core/GainChangeMeterAtom.h — a gain-change meter is a value LED of a gain factor, whose rest is unity
// gain. Document thread only, like every document object.
#pragma once

#include "engine/model/core/GainChangeMeterAtomBase.h"

namespace kst::core {

class GainChangeMeterAtom : public GainChangeMeterAtomBase {
public:
    using GainChangeMeterAtomBase::GainChangeMeterAtomBase;

    double getRestValue() const override { return 1.0; }
};

} // namespace kst::core
