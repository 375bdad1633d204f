#include "engine/model/core/ModulatedValues.h"

#include "engine/model/core/ValueAtom.h"

#include <algorithm>
#include <utility>

namespace kst::core {

ModulatedValues* ModulatedValues::of(orrery::core::ModelObject* object)
{
    return dynamic_cast<ModulatedValues*>(object);
}

void ModulatedValues::unlistedBy(ValueAtom& value)
{
    const auto found = std::find(mValues.begin(), mValues.end(), &value);
    if (found != mValues.end()) {
        mValues.erase(found);
    }
}

void ModulatedValues::leaveValues(orrery::core::ModelObject& mapping)
{
    // An atom counted in twice forgets every place at its first turn and finds none at its second.
    for (ValueAtom* value : std::exchange(mValues, {})) {
        value->forgetMapping(mapping);
    }
}

} // namespace kst::core
