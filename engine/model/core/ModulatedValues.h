// engine/model/core/ModulatedValues.h — what a modulation mapping's record keeps of the value atoms that list it.
// A value atom lists its mappings weakly: when a mapping goes (with the source that owns it, say) the list is told
// nothing and would keep the freed mapping. So each value atom counts itself in here once for every place its list
// gives the mapping, and the mapping, going, takes itself out of those lists; the value's node lets go of the
// mapping's node on the audio thread, when the node's delete record applies.
//
// Document thread only, like every document object.
#pragma once

#include <vector>

namespace orrery::core {
class ModelObject;
}

namespace kst::core {

class ValueAtom;

class ModulatedValues {
public:
    /// The record object derives from this class as; null for null and for any other object.
    static ModulatedValues* of(orrery::core::ModelObject* object);

    /// value lists the mapping at one place more.
    void listedBy(ValueAtom& value) { mValues.push_back(&value); }
    /// value lists the mapping at one place less; nothing when it is not counted in.
    void unlistedBy(ValueAtom& value);
    /// The mapping goes: every value atom counted in takes it out of its list, at every place.
    void leaveValues(orrery::core::ModelObject& mapping);

protected:
    ModulatedValues() = default;
    ~ModulatedValues() = default;

private:
    // Uncounted: an atom takes itself out before it goes (ValueAtom's destructor).
    std::vector<ValueAtom*> mValues;
};

} // namespace kst::core
