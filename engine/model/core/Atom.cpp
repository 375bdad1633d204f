#include "engine/model/core/Atom.h"

namespace kst::core {

void Atom::setChannelCount(const orrery::core::EnumValue* value)
{
    AtomBase::setChannelCount(value);
    if (getNode() != nullptr) {
        sendSettingsToNode();
    }
}

void Atom::setOversampling(const orrery::core::EnumValue* value)
{
    AtomBase::setOversampling(value);
    if (getNode() != nullptr) {
        sendSettingsToNode();
    }
}

} // namespace kst::core
